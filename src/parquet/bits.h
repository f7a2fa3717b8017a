#pragma once
// Helpers shared by the value decoders of the RLE/bit-packed hybrid and DELTA encodings: plain
// little-endian loads, bit unpacking (least significant bit first) and varints, with the
// decoders' messages. For the decoders' own files only.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "parquet/varint.h"

namespace quillmere {

inline constexpr const char* kValuesCutShort = "values are cut short";

inline uint32_t loadLe32(const char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;  // the build target is little-endian
}

inline uint64_t loadLe64(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

// The width bits at bitPos of data (least significant bit first), width 0 to 64.
// The caller has checked that bitPos + width <= size * 8.
inline uint64_t unpackBits(const char* data, size_t size, size_t bitPos, int width) {
  if (width == 0) return 0;
  uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  size_t byte = bitPos >> 3;
  int shift = static_cast<int>(bitPos & 7);
  if (byte + 16 <= size) {
    uint64_t v = loadLe64(data + byte) >> shift;
    if (shift + width > 64) v |= loadLe64(data + byte + 8) << (64 - shift);
    return v & mask;
  }
  uint64_t v = 0;
  int got = 0;
  for (size_t i = byte; got < width + shift && i < size; ++i, got += 8) {
    uint64_t b = static_cast<unsigned char>(data[i]);
    if (got == 0) {
      v = b >> shift;
    } else if (got - shift < 64) {
      v |= b << (got - shift);
    }
  }
  return v & mask;
}

inline Error readUleb(std::string_view data, size_t& pos, uint64_t& out) {
  switch (decodeVarint(data, pos, out)) {
    case VarintStatus::kOk: return Error();
    case VarintStatus::kCutShort: return Error::msg(kValuesCutShort);
    default: return Error::msg(kVarintTooLong);
  }
}

}  // namespace quillmere
