#pragma once
// ASCII character classes and letter case, for names that protocols and file systems compare
// (header names, URL schemes, HTML tags, device names) and for the fast paths of loops over
// mostly ASCII text. Every byte above 0x7f, UTF-8 included, belongs to no class and keeps its
// case.

#include <cstddef>
#include <string_view>

namespace quillmere {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLetter(char c) { return isAsciiLower(c) || isAsciiUpper(c); }
constexpr bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }
// 0-9, a-f or A-F; without a branch, so that a test of many digits vectorizes.
constexpr bool isAsciiHexDigit(char c) {
  auto lower = static_cast<unsigned char>(static_cast<unsigned char>(c) | 0x20);
  return isAsciiDigit(c) | (lower >= 'a' && lower <= 'f');
}

// Whether every byte of s is a digit 0-9 (true for an empty s).
constexpr bool allAsciiDigits(std::string_view s) {
  for (char c : s) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}
// Whether every byte of s is a hexadecimal digit (true for an empty s), all tested at once.
constexpr bool allHexDigits(std::string_view s) {
  bool ok = true;
  for (char c : s) ok &= isAsciiHexDigit(c);
  return ok;
}

constexpr char lowerAscii(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
// The same without a branch, for the loops that the compiler vectorizes (a block of bytes at
// once); byte by byte, on mostly ASCII text, the well-predicted branch above is faster.
constexpr unsigned char lowerAsciiByte(unsigned char c) {
  return static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}
constexpr char upperAscii(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The hexadecimal digits in lower case, by value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// Whether every byte of s is ASCII; without a branch per byte, so that it vectorizes.
constexpr bool isAscii(std::string_view s) {
  unsigned char high = 0;
  for (char c : s) high |= static_cast<unsigned char>(c);
  return high < 0x80;
}

}  // namespace quillmere
