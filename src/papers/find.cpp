#include "papers/find.h"

#include <cstdint>
#include <cstring>

#include "base/ascii.h"

namespace quillmere {

namespace {

constexpr size_t kLanes = sizeof(Bytes16);

Bytes16 load16(const unsigned char* p) {
  Bytes16 v;
  std::memcpy(&v, p, kLanes);
  return v;
}

// The two halves of v or-ed, in the low eight lanes, which the caller tests as one integer: a
// test that stays in registers, where storing the vector and loading its halves would wait on
// the store.
uint64_t halvesOred(Bytes16 v) {
  Bytes16 both =
      v | __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  uint64_t low;
  std::memcpy(&low, &both, sizeof low);
  return low;
}

bool anySet(Bytes16 v) { return halvesOred(v) != 0; }
// True when a lane of v has its high bit set.
bool anyHigh(Bytes16 v) { return (halvesOred(v) & 0x8080808080808080u) != 0; }

// For a lower-case letter, h | 0x20 equals it exactly for its two cases; any other byte
// matches only itself.
unsigned char caseBit(unsigned char c) { return isAsciiLower(static_cast<char>(c)) ? 0x20 : 0; }

// Whether s holds one of the two characters whose simple lower case is ASCII: U+0130 (C4 B0,
// lower-cased to i) and the KELVIN SIGN U+212A (E2 84 AA, to k). Every other character that is
// not ASCII lower-cases to one that is not ASCII either, so its UTF-8 bytes (all above 0x7f)
// can never be part of an ASCII word; nor can invalid bytes, which lower-casing keeps.
bool hasAsciiLowering(std::string_view s) {
  return s.find("\xC4\xB0") != std::string_view::npos ||
         s.find("\xE2\x84\xAA") != std::string_view::npos;
}

}  // namespace

Needle::Needle(std::string_view word)
    : w_(reinterpret_cast<const unsigned char*>(word.data())),
      m_(word.size()),
      first_(w_[0]),
      last_(w_[m_ - 1]),
      firstBit_(caseBit(first_)),
      lastBit_(caseBit(last_)) {
  firsts_ = Bytes16{} + first_;
  lasts_ = Bytes16{} + last_;
  firstBits_ = Bytes16{} + firstBit_;
  lastBits_ = Bytes16{} + lastBit_;
}

inline bool Needle::at16(const unsigned char* h, size_t p, Bytes16& high, size_t valid) const {
  Bytes16 a = load16(h + p), z = load16(h + p + m_ - 1);
  high |= a | z;
  // All ones in each lane whose position has the word's first and last byte.
  Bytes16 hits = ((a | firstBits_) == firsts_) & ((z | lastBits_) == lasts_);
  if (valid < kLanes) {
    const Bytes16 lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    hits &= lane < static_cast<unsigned char>(valid);
  }
  if (!anySet(hits)) return false;
  for (size_t k = 0; k < kLanes; ++k) {
    if (hits[k] != 0 && matchesAt(h, p + k)) return true;
  }
  return false;
}

inline bool Needle::mayBeAt64(const unsigned char* h, size_t p, Bytes16& high) const {
  Bytes16 hits = {};
  for (size_t b = p; b < p + 4 * kLanes; b += kLanes) {
    Bytes16 a = load16(h + b), z = load16(h + b + m_ - 1);
    high |= a | z;
    hits |= ((a | firstBits_) == firsts_) & ((z | lastBits_) == lasts_);
  }
  return anySet(hits);
}

inline bool Needle::at(const unsigned char* h, size_t p) const {
  return (h[p] | firstBit_) == first_ && (h[p + m_ - 1] | lastBit_) == last_ && matchesAt(h, p);
}

inline bool Needle::matchesAt(const unsigned char* h, size_t p) const {
  for (size_t k = 1; k + 1 < m_; ++k) {
    if (lowerAsciiByte(h[p + k]) != w_[k]) return false;
  }
  return true;
}

// Positions are tested 16 at a time for the word's first and last byte, the last block
// overlapping the one before so that a title takes no position by position loop; only the
// rare positions where both agree are compared in full. This beats memmem on the short words
// of queries.
Found find(std::string_view hay, const Needle& word) {
  if (hay.empty()) return Found::kNo;  // the abstract of title mode (a view without data)
  const auto* h = reinterpret_cast<const unsigned char*>(hay.data());
  size_t m = word.size();
  size_t positions = hay.size() >= m ? hay.size() - m + 1 : 0;
  Bytes16 high = {};  // the bytes of hay, or-ed (the blocks cover all of it)
  if (positions >= kLanes) {
    size_t p = 0;
    for (; p + 4 * kLanes <= positions; p += 4 * kLanes) {
      if (!word.mayBeAt64(h, p, high)) continue;
      for (size_t b = p; b < p + 4 * kLanes; b += kLanes) {
        if (word.at16(h, b, high)) return Found::kYes;
      }
    }
    for (; p + kLanes <= positions; p += kLanes) {
      if (word.at16(h, p, high)) return Found::kYes;
    }
    if (p < positions && word.at16(h, positions - kLanes, high)) return Found::kYes;
  } else if (hay.size() <= kLanes + m - 1 && m <= kLanes) {
    // A short text (every ID) takes one block too, from a copy padded with zeros; the lanes
    // past the last position are masked out.
    unsigned char padded[3 * kLanes] = {};
    std::memcpy(padded, h, hay.size());
    if (word.at16(padded, 0, high, positions)) return Found::kYes;
  } else {
    unsigned char rest = 0;
    for (size_t p = 0; p < positions; ++p) {
      if (word.at(h, p)) return Found::kYes;
    }
    for (size_t i = 0; i < hay.size(); ++i) rest |= h[i];
    return rest >= 0x80 && hasAsciiLowering(hay) ? Found::kLowerFirst : Found::kNo;
  }
  return anyHigh(high) && hasAsciiLowering(hay) ? Found::kLowerFirst : Found::kNo;
}

}  // namespace quillmere
