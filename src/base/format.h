#pragma once
// printf-style formatting with the program's verbs:
//   %s text unchanged, %d decimal integer, %q quoted text (see quote in text.h),
//   %v an error's or value's text, %w a wrapped cause (in errorf; prints as %v),
//   %x lowercase hexadecimal, %.2f two decimals, %% a percent sign.
// A width ("%12s", "%-20s") pads with spaces to that many characters (code points),
// right-aligned unless "-" is given, and never cuts.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace quillmere {

class FormatArg {
 public:
  enum class Type { kText, kSigned, kUnsigned, kDouble, kError };
  FormatArg(std::string_view s) : type_(Type::kText), text_(s) {}                  // NOLINT
  FormatArg(const std::string& s) : type_(Type::kText), text_(s) {}                // NOLINT
  FormatArg(const char* s) : type_(Type::kText), text_(s) {}                       // NOLINT
  FormatArg(double d) : type_(Type::kDouble), double_(d) {}                        // NOLINT
  FormatArg(const Error& e) : type_(Type::kError), text_(e.text()), error_(&e) {}  // NOLINT
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : type_(Type::kSigned), signed_(v) {}  // NOLINT
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
  FormatArg(T v) : type_(Type::kUnsigned), unsigned_(v) {}  // NOLINT

  Type type() const { return type_; }
  std::string_view text() const { return text_; }
  int64_t asSigned() const { return signed_; }
  uint64_t asUnsigned() const { return unsigned_; }
  double asDouble() const { return double_; }
  const Error* error() const { return error_; }

 private:
  Type type_;
  std::string_view text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double double_ = 0;
  const Error* error_ = nullptr;
};

std::string formatArgs(std::string_view fmt, const FormatArg* args, size_t count);
Error errorfArgs(std::string_view fmt, const FormatArg* args, size_t count);

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  return formatArgs(fmt, list, sizeof...(Args));
}

// A plain error with the formatted text. An Error given for "%w" becomes the cause,
// so its kind stays testable through the new error.
template <typename... Args>
Error errorf(std::string_view fmt, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  return errorfArgs(fmt, list, sizeof...(Args));
}

}  // namespace quillmere
