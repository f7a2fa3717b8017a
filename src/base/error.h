#pragma once
// Error values. An empty Error means success; a failure carries its text and may wrap a cause.
// Callers test kinds anywhere in the wrap chain (isNotFound, isCanceled, findServerError, ...),
// never by comparing texts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

enum class ErrorKind {
  kPlain,
  kPath,           // a failed file operation on one named path: "<op> <path>: <reason>"
  kNotFound,       // also a path error when it comes from a file operation
  kAlreadyExists,  // also a path error when it comes from a file operation
  kServer,         // a publisher answered with a status other than 200 or 206
  kCanceled,       // "context canceled"
  kEof,            // "EOF"
  kUnexpectedEof,  // "unexpected EOF"
  kOutOfMemory,    // an allocation that could not be made (made with ofKind)
  kUntrusted,      // a TLS certificate that this machine does not trust (made with ofKind)
};

// The error of a publisher response whose status is neither 200 nor 206.
// Its text is "publisher returned HTTP <code>"; wait is the pause Retry-After asked for (0: none).
struct serverError {
  int code = 0;
  std::chrono::milliseconds wait{0};
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // success

  // A plain message.
  static Error msg(std::string text);
  // A failed file operation on one path; kind is kPath, kNotFound or kAlreadyExists.
  static Error pathFailure(std::string_view op, std::string_view path, std::string_view reason,
                           ErrorKind kind = ErrorKind::kPath);
  // A message whose "%w" stands for the cause's text; the cause stays testable.
  // A message without "%w" is used as given and still keeps the cause.
  static Error wrap(std::string_view messageWithW, const Error& cause);
  // A complete text that keeps the given cause reachable for kind tests.
  static Error withCause(std::string text, const Error& cause);
  static Error ofKind(ErrorKind kind, std::string text);
  static Error server(int code, std::chrono::milliseconds wait);
  static Error canceled();
  static Error eof();
  static Error unexpectedEof();

  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const { return rep_ != nullptr; }  // true on failure
  const std::string& text() const;
  ErrorKind kind() const;      // of this link of the chain; kPlain for success
  const Error* cause() const;  // the wrapped error, or nullptr
  bool isPathKind() const;     // this link is a path error of any of the three kinds
  // The operation and path of a path error link (empty otherwise).
  std::string_view op() const;
  std::string_view path() const;
  // The code and wait of a server error link (zero otherwise).
  serverError serverInfo() const;

  // Drops an error on purpose; the call site says why in a comment.
  void ignore() const {}

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

// Kind tests through the whole wrap chain.
bool isPathError(const Error& e);  // path, not-found and already-exists from a file operation
bool isNotFound(const Error& e);
bool isAlreadyExists(const Error& e);
bool isCanceled(const Error& e);
bool isEof(const Error& e);
bool isUnexpectedEof(const Error& e);
bool isOutOfMemory(const Error& e);
bool isUntrustedCertificate(const Error& e);
std::optional<serverError> findServerError(const Error& e);

// The system's reason for an errno value, locale-independent and in lower case
// ("no such file or directory"). Only the platform layer's error helper and the console use it.
std::string errnoReason(int errnum);

// Keeps the first failure: returns first when it is a failure, else second.
Error firstError(const Error& first, const Error& second);

}  // namespace quillmere
