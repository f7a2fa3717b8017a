/*
 * Builds error values and answers questions about them. A failure points to a shared, constant
 * Rep, so copying an Error copies a pointer and the copies show the same record. Wrapping stores
 * the cause inside the new record, which forms a chain from the outermost message inward. The kind
 * tests walk that chain through findInChain, while kind(), op(), path() and serverInfo() look at
 * the outermost link alone.
 */
#include "base/error.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "base/text.h"

#include "platform/sys/console_io.h"

namespace quillmere {

// Fields that a factory does not set keep their defaults: op is empty unless pathFailure made the
// record, server is zero unless server() did, and cause is a success unless withCause did.
struct Error::Rep {
  ErrorKind kind = ErrorKind::kPlain;
  std::string text;
  std::string op;
  std::string path;
  serverError server;
  Error cause;
};

namespace {
// text() returns a reference, so a success, which has no Rep, needs a string that outlives the
// call.
const std::string kEmpty;
}

Error Error::msg(std::string text) { return ofKind(ErrorKind::kPlain, std::move(text)); }

Error Error::ofKind(ErrorKind kind, std::string text) {
  auto rep = std::make_shared<Rep>();
  rep->kind = kind;
  rep->text = std::move(text);
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

Error Error::pathFailure(std::string_view op, std::string_view path, std::string_view reason,
                         ErrorKind kind) {
  auto rep = std::make_shared<Rep>();
  rep->kind = kind;
  rep->op = op;
  rep->path = path;
  // For "read", "standard input" and "is a directory" the text is "read standard input: is a
  // directory". op and path are also kept apart so that callers need not parse it.
  rep->text.append(op).append(" ").append(path).append(": ").append(reason);
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

Error Error::wrap(std::string_view messageWithW, const Error& cause) {
  // A success has no text to insert and would leave the new error without a cause.
  assert(!cause.ok());
  std::string text;
  auto at = messageWithW.find("%w");
  if (at == std::string_view::npos) {
    text = std::string(messageWithW);
  } else {
    // Replaces the first "%w" only: "load: %w" with the cause "EOF" becomes "load: EOF". at + 2
    // skips the two characters of the marker.
    text.append(messageWithW.substr(0, at))
        .append(cause.text())
        .append(messageWithW.substr(at + 2));
  }
  return withCause(std::move(text), cause);
}

Error Error::withCause(std::string text, const Error& cause) {
  // The new link stays kPlain; the cause's kind is found by walking the chain, not by copying it
  // here.
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->cause = cause;
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

Error Error::server(int code, std::chrono::milliseconds wait) {
  auto rep = std::make_shared<Rep>();
  rep->kind = ErrorKind::kServer;
  rep->text = "publisher returned HTTP " + std::to_string(code);
  rep->server = serverError{code, wait};
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

Error Error::canceled() { return ofKind(ErrorKind::kCanceled, "context canceled"); }
Error Error::eof() { return ofKind(ErrorKind::kEof, "EOF"); }
Error Error::unexpectedEof() { return ofKind(ErrorKind::kUnexpectedEof, "unexpected EOF"); }

const std::string& Error::text() const { return rep_ ? rep_->text : kEmpty; }
ErrorKind Error::kind() const { return rep_ ? rep_->kind : ErrorKind::kPlain; }
// The pointer leads into this error's Rep and is valid only while some Error keeps that Rep alive.
const Error* Error::cause() const { return rep_ && rep_->cause ? &rep_->cause : nullptr; }
// Tests op rather than kind, because ofKind can make a kNotFound error that names no path.
bool Error::isPathKind() const { return rep_ && !rep_->op.empty(); }
std::string_view Error::op() const {
  return rep_ ? std::string_view(rep_->op) : std::string_view();
}
serverError Error::serverInfo() const { return rep_ ? rep_->server : serverError{}; }
std::string_view Error::path() const {
  return rep_ ? std::string_view(rep_->path) : std::string_view();
}

namespace {
// Returns the outermost link that satisfies pred, or nullptr for a success or no match. The result
// points into e or its chain, so it must not outlive e.
template <typename Pred>
const Error* findInChain(const Error& e, Pred pred) {
  for (const Error* link = e.ok() ? nullptr : &e; link != nullptr; link = link->cause()) {
    if (pred(*link)) return link;
  }
  return nullptr;
}
bool hasKind(const Error& e, ErrorKind kind) {
  return findInChain(e, [kind](const Error& l) { return l.kind() == kind; }) != nullptr;
}
}  // namespace

bool isPathError(const Error& e) {
  return findInChain(e, [](const Error& l) { return l.isPathKind(); }) != nullptr;
}
bool isNotFound(const Error& e) { return hasKind(e, ErrorKind::kNotFound); }
bool isAlreadyExists(const Error& e) { return hasKind(e, ErrorKind::kAlreadyExists); }
bool isCanceled(const Error& e) { return hasKind(e, ErrorKind::kCanceled); }
bool isEof(const Error& e) { return hasKind(e, ErrorKind::kEof); }
bool isUnexpectedEof(const Error& e) { return hasKind(e, ErrorKind::kUnexpectedEof); }
bool isOutOfMemory(const Error& e) { return hasKind(e, ErrorKind::kOutOfMemory); }
bool isUntrustedCertificate(const Error& e) { return hasKind(e, ErrorKind::kUntrusted); }

std::optional<serverError> findServerError(const Error& e) {
  const Error* link = findInChain(e, [](const Error& l) { return l.kind() == ErrorKind::kServer; });
  if (link == nullptr) return std::nullopt;
  // Returned by value, so the result does not depend on e's lifetime.
  return link->serverInfo();
}

std::string errnoReason(int errnum) { return lowerFirst(errnoText(errnum)); }

// When both failed, the second failure is dropped.
Error firstError(const Error& first, const Error& second) { return first.ok() ? second : first; }

}  // namespace quillmere
