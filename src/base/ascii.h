#pragma once
// ASCII character classes and letter case, for names that protocols and file systems compare
// (header names, URL schemes, HTML tags, device names) and for the fast paths of loops over
// mostly ASCII text. Every byte above 0x7f, UTF-8 included, belongs to no class and keeps its
// case.

#include <cstddef>
#include <string_view>

namespace quillmere {

constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The same without a branch, for the loops that the compiler vectorizes (a block of bytes at
// once); byte by byte, on mostly ASCII text, the well-predicted branch above is faster.
constexpr unsigned char lowerAsciiByte(unsigned char c) {
  return static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}
constexpr char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether every byte of s is ASCII; without a branch per byte, so that it vectorizes.
constexpr bool isAscii(std::string_view s) {
  unsigned char high = 0;
  for (char c : s) high |= static_cast<unsigned char>(c);
  return high < 0x80;
}

}  // namespace quillmere
