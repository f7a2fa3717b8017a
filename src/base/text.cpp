/*
 * Walks UTF-8 text one code point at a time to quote, measure, trim, validate and lower-case it,
 * and also formats byte counts, durations, decimals and hexadecimal. decodeRune is the base of the
 * walking loops: it reports bad input as -1 with a length of 1, so they can step over a broken
 * byte and go on. ASCII bytes are mostly handled before that call, which keeps plain text cheap.
 * The functions share no mutable state.
 */
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <utf8proc.h>

namespace quillmere {

int32_t decodeRune(std::string_view s, size_t i, size_t& len) {
  utf8proc_int32_t r = -1;
  // utf8proc_iterate gives a negative count for a malformed sequence and 0 when no bytes remain,
  // so n <= 0 covers both.
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &r);
  if (n <= 0 || r < 0) {
    len = 1;
    return -1;
  }
  len = static_cast<size_t>(n);
  return r;
}

void appendRune(std::string& out, int32_t r) {
  utf8proc_uint8_t buf[4];
  // For a value outside the Unicode range, such as decodeRune's -1, the encoder returns 0 and
  // nothing is appended.
  auto n = utf8proc_encode_char(r, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    if (decodeRune(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space print as themselves.
bool isPrintable(int32_t r) {
  if (r == ' ') return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
}

// Bytes taken at once by the lower-casing loop, which the compiler vectorizes.
constexpr size_t kLowerBlock = 32;

// Maps a block of ASCII bytes to lower case.
void lowerAsciiBlock(const unsigned char* __restrict in, char* __restrict out, size_t n) {
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<char>(lowerAsciiByte(in[k]));
}

// "\\x" and two hexadecimal digits.
void appendByteEscape(std::string& out, unsigned value) {
  // Four characters and the terminator fit as long as value is at most 255, which holds for both
  // callers.
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", value);
  out += buf;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int32_t r = runeAt(s, i, len);
    // The invalid case comes first, so that -1 reaches neither the category lookup nor the switch.
    if (r < 0) {
      appendByteEscape(out, static_cast<unsigned char>(s[i]));
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintable(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7f) {
            appendByteEscape(out, static_cast<unsigned>(r));
          } else {
            // Four digits suffice up to U+FFFF; above that eight are written, so U+E0001 becomes
            // \U000e0001.
            std::snprintf(buf, sizeof buf, r < 0x10000 ? "\\u%04x" : "\\U%08x",
                          static_cast<unsigned>(r));
            out += buf;
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string human(int64_t n) {
  struct Unit {
    double size;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1e12, "TB"}, {1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}};
  char buf[64];
  for (const Unit& u : kUnits) {
    // The largest unit that fits wins, and rounding never moves the result to the next one:
    // 999,999 gives "1000.00 kB", not "1.00 MB".
    if (static_cast<double>(n) >= u.size) {
      std::snprintf(buf, sizeof buf, "%.2f %s", static_cast<double>(n) / u.size, u.name);
      return buf;
    }
  }
  std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
  return buf;
}

std::string compactDuration(std::chrono::nanoseconds d) {
  long long total = std::llround(std::chrono::duration<double>(d).count());
  // For 3,725 seconds: h is 1, m is 62 % 60 = 2 and s is 5, giving "1h2m5s".
  long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  char buf[64];
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%lldh%lldm%llds", h, m, s);
  } else if (m > 0) {
    std::snprintf(buf, sizeof buf, "%lldm%llds", m, s);
  } else {
    std::snprintf(buf, sizeof buf, "%llds", s);
  }
  return buf;
}

size_t charCount(std::string_view s) {
  size_t count = 0;
  // Counts code points, not screen columns: a combining mark adds one of its own, and the padding
  // functions inherit that.
  for (size_t i = 0; i < s.size(); ++count) {
    size_t len = 1;
    if (static_cast<unsigned char>(s[i]) >= 0x80) decodeRune(s, i, len);
    i += len;
  }
  return count;
}

std::string padLeft(std::string_view s, size_t width) {
  size_t n = charCount(s);
  // The comparison comes before the subtraction because width - n is unsigned and would wrap to a
  // huge count for text wider than width.
  std::string out(n < width ? width - n : 0, ' ');
  out.append(s);
  return out;
}

std::string padRight(std::string_view s, size_t width) {
  size_t n = charCount(s);
  std::string out(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string lowerUnicode(std::string_view s) {
  std::string out;
  appendLowerUnicode(out, s);
  return out;
}

// Writes into space reserved up front, with at as the write position. From there to the end of out
// there is always at least as much room as s has bytes left, which lets a whole block be written
// unchecked. s must not view out's own buffer, since resizing may move it.
void appendLowerUnicode(std::string& out, std::string_view s) {
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  size_t at = out.size();
  out.resize(at + s.size());
  for (size_t i = 0; i < s.size();) {
    if (i + kLowerBlock <= s.size() && isAscii(std::string_view(s.data() + i, kLowerBlock))) {
      lowerAsciiBlock(in + i, out.data() + at, kLowerBlock);
      i += kLowerBlock;
      at += kLowerBlock;
      continue;
    }
    // Also takes the tail shorter than a block. A character that straddles end is still consumed
    // whole, so i may pass end by up to three bytes and the next block starts on a character
    // boundary.
    for (size_t end = std::min(s.size(), i + kLowerBlock); i < end;) {
      unsigned char c = in[i];
      if (c < 0x80) {
        out[at++] = lowerAscii(static_cast<char>(c));
        ++i;
        continue;
      }
      size_t len;
      int32_t r = decodeRune(s, i, len);
      if (r < 0) {
        out[at++] = static_cast<char>(c);
        ++i;
        continue;
      }
      utf8proc_uint8_t lowered[4];
      auto n = static_cast<size_t>(utf8proc_encode_char(utf8proc_tolower(r), lowered));
      // A lower-case letter can take more bytes than its capital (U+023A gives U+2C65).
      if (n > len) out.resize(out.size() + n - len);
      std::memcpy(&out[at], lowered, n);
      at += n;
      i += len;
    }
  }
  // Cuts the room left over when a lower-case form is shorter: the Kelvin sign U+212A takes three
  // bytes and its "k" one.
  out.resize(at);
}

bool isUnicodeSpace(int32_t r) {
  switch (r) {
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x20:
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000: return true;
    // decodeRune's -1 ends here as false, so trimSpace stops at an invalid byte and keeps it.
    default: return r >= 0x2000 && r <= 0x200a;
  }
}

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    int32_t r = runeAt(s, start, len);
    if (!isUnicodeSpace(r)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xc0) == 0x80 && end - b < 4) --b;
    size_t len;
    int32_t r = runeAt(s, b, len);
    // The decoded character must end exactly at end. With a space followed by a stray 0x80, the
    // step back lands on the space, whose length of 1 falls short of end, so both bytes stay.
    if (b + len != end || !isUnicodeSpace(r)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      // The remainder is added even when empty: an empty s gives one empty piece, and "a,,b,"
      // gives "a", "", "b" and "".
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<int64_t> parseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (!isAsciiDigit(c)) return std::nullopt;
    int digit = c - '0';
    // Tested before multiplying, as signed overflow is undefined. With n at 922337203685477580, a
    // 7 is accepted and gives the largest value, while an 8 lowers the limit to 922337203685477579
    // and is refused.
    if (n > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  // The char argument selects the single-byte overload, so this is not recursion.
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upperAscii(c);
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = lowerAscii(text[0]);
  return text;
}

std::string toHex(const unsigned char* bytes, size_t n) {
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high four bits go first, so 0xAF becomes "af".
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace quillmere
