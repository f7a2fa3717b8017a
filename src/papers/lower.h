#pragma once
// Lower-casing the texts of a shard, block by block.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere {

// ASCII lower case of c, without a branch so that the loops that use it vectorize.
inline unsigned char foldAscii(unsigned char c) {
  return static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}

// True when none of the n bytes is above 0x7f.
inline bool isAsciiBlock(const unsigned char* in, size_t n) {
  unsigned char high = 0;
  for (size_t k = 0; k < n; ++k) high |= in[k];
  return high < 0x80;
}

// Appends the simple lower-case mapping of s to out; invalid bytes are kept. The search lowers
// every title (and abstract) of a shard, gigabytes per query, so the text goes in blocks of 32
// bytes: a block of ASCII bytes is mapped at once, any other block character by character.
void appendLower(std::string& out, std::string_view s);

}  // namespace quillmere
