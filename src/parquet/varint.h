#pragma once
// ULEB128 varints and zigzag integers, as the compact Thrift protocol and the DELTA encodings
// write them.

#include <cstdint>
#include <string_view>

namespace quillmere {

enum class VarintStatus { kOk, kCutShort, kTooLong };

// The message of kTooLong, for every reader of varints.
inline constexpr const char* kVarintTooLong = "varint is too long";

// Decodes the varint at data[pos] into out and moves pos past it. At most ten bytes; the
// tenth may hold bit 63 only, since anything more would not fit in 64 bits.
inline VarintStatus decodeVarint(std::string_view data, size_t& pos, uint64_t& out) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= data.size()) return VarintStatus::kCutShort;
    auto b = static_cast<unsigned char>(data[pos++]);
    if (i == 9 && b > 1) return VarintStatus::kTooLong;
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      out = v;
      return VarintStatus::kOk;
    }
  }
  return VarintStatus::kTooLong;
}

// The signed integer of a zigzag-coded varint value: 0, 1, 2, 3, 4 stand for 0, -1, 1, -2, 2.
inline int64_t unzigzag(uint64_t v) {
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

}  // namespace quillmere
