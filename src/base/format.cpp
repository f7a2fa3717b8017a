/*
 * Expands printf-style formats over an array of type-tagged arguments. formatWith parses the
 * format once, takes one argument per verb in order, has render turn it into text and then pads
 * the result. formatArgs returns that text; errorfArgs runs the same walk but also picks up the
 * error given for %w, so that the new error keeps it as its cause.
 */
#include "base/format.h"

#include <cassert>
#include <cstdio>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmere {

namespace {

// The argument's type, not the verb, decides the output in the default branch, so %s, %d, %v and
// %w print the same text for the same argument.
std::string render(const FormatArg& arg, char verb, int precision) {
  switch (verb) {
    case 'q': return quote(arg.text());
    case 'x': {
      char buf[32];
      if (arg.type() == FormatArg::Type::kText || arg.type() == FormatArg::Type::kError) {
        std::string out;
        // Text becomes two digits per byte: "az" gives "617a". The unsigned char keeps bytes from
        // 0x80 up from being sign-extended.
        for (unsigned char c : arg.text()) {
          std::snprintf(buf, sizeof buf, "%02x", c);
          out += buf;
        }
        return out;
      }
      // A negative number prints as its 64-bit two's complement: -1 gives sixteen f digits.
      uint64_t v = arg.type() == FormatArg::Type::kUnsigned ? arg.asUnsigned()
                                                            : static_cast<uint64_t>(arg.asSigned());
      std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
      return buf;
    }
    case 'f': {
      char buf[64];
      double d = arg.type() == FormatArg::Type::kDouble     ? arg.asDouble()
                 : arg.type() == FormatArg::Type::kUnsigned ? static_cast<double>(arg.asUnsigned())
                                                            : static_cast<double>(arg.asSigned());
      std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, d);
      return buf;
    }
    default:
      switch (arg.type()) {
        case FormatArg::Type::kSigned: return std::to_string(arg.asSigned());
        case FormatArg::Type::kUnsigned: return std::to_string(arg.asUnsigned());
        case FormatArg::Type::kDouble: {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%g", arg.asDouble());
          return buf;
        }
        default: return std::string(arg.text());
      }
  }
}

// Walks fmt once; calls onWrap for each %w argument.
template <typename OnWrap>
std::string formatWith(std::string_view fmt, const FormatArg* args, size_t count, OnWrap onWrap) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A lone "%" at the very end has no verb and is copied as it is.
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    size_t j = i + 1;
    if (fmt[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    bool left = false;
    if (fmt[j] == '-') {
      left = true;
      ++j;
    }
    int width = 0;
    while (j < fmt.size() && isAsciiDigit(fmt[j])) width = width * 10 + (fmt[j++] - '0');
    // -1 means that no precision was given, and render then uses 6 decimals. A "." without digits
    // means 0.
    int precision = -1;
    if (j < fmt.size() && fmt[j] == '.') {
      precision = 0;
      ++j;
      while (j < fmt.size() && isAsciiDigit(fmt[j])) precision = precision * 10 + (fmt[j++] - '0');
    }
    // The format ended before a verb, as in "%-5": the unfinished part is copied unchanged and
    // takes no argument.
    if (j >= fmt.size()) {
      out.append(fmt.substr(i));
      break;
    }
    char verb = fmt[j];
    assert(next < count && "format: too few arguments");
    // args must hold one element more than count. format and errorf append an empty text there,
    // which is what a verb without an argument reads when asserts are compiled out.
    const FormatArg& arg = args[next < count ? next : count];
    ++next;
    if (verb == 'w') onWrap(arg);
    std::string piece = render(arg, verb, precision);
    out += left ? padRight(piece, static_cast<size_t>(width))
                : padLeft(piece, static_cast<size_t>(width));
    // Leaves i on the verb; the loop's ++i steps past it. For "%-8s|" the next character read is
    // "|".
    i = j;
  }
  assert(next == count && "format: too many arguments");
  return out;
}

}  // namespace

std::string formatArgs(std::string_view fmt, const FormatArg* args, size_t count) {
  return formatWith(fmt, args, count, [](const FormatArg&) {});
}

Error errorfArgs(std::string_view fmt, const FormatArg* args, size_t count) {
  const Error* cause = nullptr;
  std::string text = formatWith(fmt, args, count, [&](const FormatArg& a) {
    // A success given for %w adds no cause, and with several failures the last one wins. The
    // pointer refers to the caller's Error, which must live until withCause has copied it.
    if (a.error() != nullptr && !a.error()->ok()) cause = a.error();
  });
  if (cause == nullptr) return Error::msg(std::move(text));
  return Error::withCause(std::move(text), *cause);
}

}  // namespace quillmere
