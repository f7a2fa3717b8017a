#pragma once
// Finding an ASCII word in raw texts, letter case folded as the bytes are compared.

#include <cstddef>
#include <string_view>

namespace quillmere {

// 16 bytes as one value of the compilers' vector extension (one SSE2 register on x86-64).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

enum class Found { kYes, kNo, kLowerFirst };

// One word (not empty, lower case, ASCII) to find in raw texts; see find. It points into
// word, which must outlive it.
class Needle {
 public:
  explicit Needle(std::string_view word);

  size_t size() const { return m_; }

 private:
  friend Found find(std::string_view hay, const Needle& word);

  // The tests of find, defined beside it so that they stay inline in its loops.
  //
  // Tests the first `valid` of the 16 positions from p (whose word-long spans lie inside h)
  // and or-s the bytes at them, and at the word's length less one after them, into high.
  inline bool at16(const unsigned char* h, size_t p, Bytes16& high,
                   size_t valid = sizeof(Bytes16)) const;
  // Whether any of the 64 positions from p may hold the word (its first and last byte agree),
  // or-ing their bytes into high as at16 does: a batch's texts are searched as one stretch of
  // tens of kilobytes, where one test per four blocks saves a third of the work.
  inline bool mayBeAt64(const unsigned char* h, size_t p, Bytes16& high) const;
  inline bool at(const unsigned char* h, size_t p) const;
  inline bool matchesAt(const unsigned char* h, size_t p) const;

  const unsigned char* w_;
  size_t m_;
  unsigned char first_, last_, firstBit_, lastBit_;
  Bytes16 firsts_, lasts_, firstBits_, lastBits_;  // each byte in every lane
};

// Whether hay holds word (ASCII) once hay is lower-cased, found without lower-casing it: every
// text of a shard is searched, gigabytes per query, and nearly all of them are ASCII, whose
// lower case is A to Z folded to a to z, done here as the bytes are compared. kYes is final
// whatever else hay holds, since a run of ASCII bytes lower-cases to its folded self wherever
// it stands. kNo is final too unless hay holds a character that lower-cases to an ASCII letter
// (U+0130 or the KELVIN SIGN); then (kLowerFirst) the caller lower-cases hay and searches
// that. A hay without capitals A to Z is searched exactly (folding leaves it as it is), so a
// lower-cased text is searched here too.
Found find(std::string_view hay, const Needle& word);

}  // namespace quillmere
