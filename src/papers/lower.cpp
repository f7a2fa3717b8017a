#include "papers/lower.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <utf8proc.h>

#include "base/text.h"

namespace quillmere {

namespace {

// Bytes taken at once by the loop that the compiler vectorizes.
constexpr size_t kBlock = 32;

// Maps a block of ASCII bytes to lower case.
void lowerAsciiBlock(const unsigned char* __restrict in, char* __restrict out, size_t n) {
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<char>(foldAscii(in[k]));
}

}  // namespace

void appendLower(std::string& out, std::string_view s) {
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  size_t at = out.size();
  out.resize(at + s.size());
  for (size_t i = 0; i < s.size();) {
    if (i + kBlock <= s.size() && isAsciiBlock(in + i, kBlock)) {
      lowerAsciiBlock(in + i, out.data() + at, kBlock);
      i += kBlock;
      at += kBlock;
      continue;
    }
    for (size_t end = std::min(s.size(), i + kBlock); i < end;) {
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
  out.resize(at);
}

}  // namespace quillmere
