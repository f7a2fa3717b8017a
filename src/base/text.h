#pragma once
// Text helpers shared by every module. All text is UTF-8.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace quillmere {

// The text in double quotes with backslash escapes for the quote, the backslash and every
// character that cannot be printed (\a \b \f \n \r \t \v, \xNN below U+0020 and for DEL,
// \uNNNN or \UNNNNNNNN for other unprintable characters); invalid UTF-8 bytes as \xNN.
std::string quote(std::string_view s);

// Byte count with decimal units: "%.2f TB|GB|MB|kB" at or above 10^12, 10^9, 10^6, 10^3,
// the unit chosen before rounding; below 1,000 (negatives included) "%d B".
std::string human(int64_t n);

// A duration rounded to whole seconds (halves away from zero) in the compact form: "30s",
// "1m30s", "1h0m0s".
std::string compactDuration(std::chrono::nanoseconds d);

// Number of characters (code points; an invalid byte counts as one).
size_t charCount(std::string_view s);
// Pads with spaces to width characters, never cutting.
std::string padLeft(std::string_view s, size_t width);   // right-aligned
std::string padRight(std::string_view s, size_t width);  // left-aligned

// Decodes the code point at s[i]; sets len to the bytes it takes. An invalid or truncated
// sequence gives -1 with len 1.
int32_t decodeRune(std::string_view s, size_t i, size_t& len);
// The same with an ASCII byte taken without a call, for loops over mostly ASCII text.
inline int32_t runeAt(std::string_view s, size_t i, size_t& len) {
  len = 1;
  unsigned char c = static_cast<unsigned char>(s[i]);
  return c < 0x80 ? c : decodeRune(s, i, len);
}
void appendRune(std::string& out, int32_t r);
bool isValidUtf8(std::string_view s);

// Unicode simple lower-case mapping of every character; invalid bytes are kept as they are.
std::string lowerUnicode(std::string_view s);
// The same appended to out. Searches lower gigabytes of titles and abstracts with it, so the
// text goes in blocks of 32 bytes: a block of ASCII bytes is mapped at once, any other block
// character by character.
void appendLowerUnicode(std::string& out, std::string_view s);
// The Unicode White_Space property.
bool isUnicodeSpace(int32_t r);
// s without Unicode white space at both ends.
std::string_view trimSpace(std::string_view s);

std::vector<std::string> split(std::string_view s, char sep);

// The value of s when it is one or more ASCII digits (no sign, no space) within 64 bits.
std::optional<int64_t> parseDecimal(std::string_view s);

// ASCII letter case of every byte (base/ascii.h); every other byte is kept as it is.
std::string lowerAscii(std::string_view s);
std::string upperAscii(std::string_view s);
bool equalFoldAscii(std::string_view a, std::string_view b);
// text with an ASCII capital at its start lowered, so that a system's or library's sentence
// ("No such file or directory") reads like the program's own lower-case messages.
std::string lowerFirst(std::string text);

// 64 lowercase hexadecimal digits for 32 bytes (or 2 per byte for any length).
std::string toHex(const unsigned char* bytes, size_t n);

}  // namespace quillmere
