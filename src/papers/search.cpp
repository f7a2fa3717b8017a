#include "papers/search.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <optional>
#include <span>

#include <utf8proc.h>

#include "base/text.h"
#include "papers/shards.h"

namespace quillmere {

namespace {

constexpr size_t kAbstractCut = 480;  // code points of a cleaned abstract that are printed
constexpr char kEllipsis[] = "\u2026";
constexpr char kReplacement[] = "\uFFFD";
// Bytes or positions taken at once by the loops that the compiler vectorizes.
constexpr size_t kBlock = 32;

// ASCII lower case of c, without a branch so that the loops below vectorize.
unsigned char foldAscii(unsigned char c) {
  return static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}

// Maps a block of ASCII bytes to lower case.
void lowerAsciiBlock(const unsigned char* __restrict in, char* __restrict out, size_t n) {
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<char>(foldAscii(in[k]));
}

// True when none of the n bytes is above 0x7f.
bool isAsciiBlock(const unsigned char* in, size_t n) {
  unsigned char high = 0;
  for (size_t k = 0; k < n; ++k) high |= in[k];
  return high < 0x80;
}

// Appends the simple lower-case mapping of s to out; invalid bytes are kept. The search lowers
// every title (and abstract) of a shard, gigabytes per query, so the text goes in blocks of 32
// bytes: a block of ASCII bytes is mapped at once, any other block character by character.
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

// The code point at s[i] and its length; an invalid byte gives -1 with length 1.
int32_t runeAt(std::string_view s, size_t i, size_t& len) {
  len = 1;
  unsigned char c = static_cast<unsigned char>(s[i]);
  return c < 0x80 ? c : decodeRune(s, i, len);
}

enum class found { kYes, kNo, kLowerFirst };

// Whether s holds one of the two characters whose simple lower case is ASCII: U+0130 (C4 B0,
// lower-cased to i) and the KELVIN SIGN U+212A (E2 84 AA, to k). Every other character that is
// not ASCII lower-cases to one that is not ASCII either, so its UTF-8 bytes (all above 0x7f)
// can never be part of an ASCII word; nor can invalid bytes, which lower-casing keeps.
bool hasAsciiLowering(std::string_view s) {
  return s.find("\xC4\xB0") != std::string_view::npos ||
         s.find("\xE2\x84\xAA") != std::string_view::npos;
}

// 16 bytes as one value of the compilers' vector extension (one SSE2 register on x86-64).
using bytes16 = unsigned char __attribute__((vector_size(16)));
constexpr size_t kLanes = sizeof(bytes16);

bytes16 load16(const unsigned char* p) {
  bytes16 v;
  std::memcpy(&v, p, kLanes);
  return v;
}

// The two halves of v or-ed, in the low eight lanes, which the caller tests as one integer: a
// test that stays in registers, where storing the vector and loading its halves would wait on
// the store.
uint64_t halvesOred(bytes16 v) {
  bytes16 both =
      v | __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  uint64_t low;
  std::memcpy(&low, &both, sizeof low);
  return low;
}

bool anySet(bytes16 v) { return halvesOred(v) != 0; }
// True when a lane of v has its high bit set.
bool anyHigh(bytes16 v) { return (halvesOred(v) & 0x8080808080808080u) != 0; }

// One word (not empty) to find in raw texts; see find.
class needle {
 public:
  explicit needle(std::string_view word)
      : w_(reinterpret_cast<const unsigned char*>(word.data())),
        m_(word.size()),
        first_(w_[0]),
        last_(w_[m_ - 1]),
        firstBit_(caseBit(first_)),
        lastBit_(caseBit(last_)) {
    firsts_ = bytes16{} + first_;
    lasts_ = bytes16{} + last_;
    firstBits_ = bytes16{} + firstBit_;
    lastBits_ = bytes16{} + lastBit_;
  }

  size_t size() const { return m_; }

  // Tests the first `valid` of the 16 positions from p (whose word-long spans lie inside h)
  // and or-s the bytes at them, and at the word's length less one after them, into high.
  bool at16(const unsigned char* h, size_t p, bytes16& high, size_t valid = kLanes) const {
    bytes16 a = load16(h + p), z = load16(h + p + m_ - 1);
    high |= a | z;
    // All ones in each lane whose position has the word's first and last byte.
    bytes16 hits = ((a | firstBits_) == firsts_) & ((z | lastBits_) == lasts_);
    if (valid < kLanes) {
      const bytes16 lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      hits &= lane < static_cast<unsigned char>(valid);
    }
    if (!anySet(hits)) return false;
    for (size_t k = 0; k < kLanes; ++k) {
      if (hits[k] != 0 && matchesAt(h, p + k)) return true;
    }
    return false;
  }

  // Whether any of the 64 positions from p may hold the word (its first and last byte agree),
  // or-ing their bytes into high as at16 does: a batch's texts are searched as one stretch of
  // tens of kilobytes, where one test per four blocks saves a third of the work.
  bool mayBeAt64(const unsigned char* h, size_t p, bytes16& high) const {
    bytes16 hits = {};
    for (size_t b = p; b < p + 4 * kLanes; b += kLanes) {
      bytes16 a = load16(h + b), z = load16(h + b + m_ - 1);
      high |= a | z;
      hits |= ((a | firstBits_) == firsts_) & ((z | lastBits_) == lasts_);
    }
    return anySet(hits);
  }

  bool at(const unsigned char* h, size_t p) const {
    return (h[p] | firstBit_) == first_ && (h[p + m_ - 1] | lastBit_) == last_ && matchesAt(h, p);
  }

 private:
  // For a lower-case letter, h | 0x20 equals it exactly for its two cases; any other byte
  // matches only itself.
  static unsigned char caseBit(unsigned char c) { return c >= 'a' && c <= 'z' ? 0x20 : 0; }

  bool matchesAt(const unsigned char* h, size_t p) const {
    for (size_t k = 1; k + 1 < m_; ++k) {
      if (foldAscii(h[p + k]) != w_[k]) return false;
    }
    return true;
  }

  const unsigned char* w_;
  size_t m_;
  unsigned char first_, last_, firstBit_, lastBit_;
  bytes16 firsts_, lasts_, firstBits_, lastBits_;  // each byte in every lane
};

// Whether hay holds word (ASCII) once hay is lower-cased, found without lower-casing it: every
// text of a shard is searched, gigabytes per query, and nearly all of them are ASCII, whose
// lower case is A to Z folded to a to z, done here as the bytes are compared. kYes is final
// whatever else hay holds, since a run of ASCII bytes lower-cases to its folded self wherever
// it stands. kNo is final too unless hay holds a character that lower-cases to an ASCII letter
// (hasAsciiLowering); then (kLowerFirst) the caller lower-cases hay and searches that. A hay
// without capitals A to Z is searched exactly (folding leaves it as it is), so a lower-cased
// text is searched here too.
//
// Positions are tested 16 at a time for the word's first and last byte, the last block
// overlapping the one before so that a title takes no position by position loop; only the
// rare positions where both agree are compared in full. This beats memmem on the short words
// of queries.
found find(std::string_view hay, const needle& word) {
  if (hay.empty()) return found::kNo;  // the abstract of title mode (a view without data)
  const auto* h = reinterpret_cast<const unsigned char*>(hay.data());
  size_t m = word.size();
  size_t positions = hay.size() >= m ? hay.size() - m + 1 : 0;
  bytes16 high = {};  // the bytes of hay, or-ed (the blocks cover all of it)
  if (positions >= kLanes) {
    size_t p = 0;
    for (; p + 4 * kLanes <= positions; p += 4 * kLanes) {
      if (!word.mayBeAt64(h, p, high)) continue;
      for (size_t b = p; b < p + 4 * kLanes; b += kLanes) {
        if (word.at16(h, b, high)) return found::kYes;
      }
    }
    for (; p + kLanes <= positions; p += kLanes) {
      if (word.at16(h, p, high)) return found::kYes;
    }
    if (p < positions && word.at16(h, positions - kLanes, high)) return found::kYes;
  } else if (hay.size() <= kLanes + m - 1 && m <= kLanes) {
    // A short text (every ID) takes one block too, from a copy padded with zeros; the lanes
    // past the last position are masked out.
    unsigned char padded[3 * kLanes] = {};
    std::memcpy(padded, h, hay.size());
    if (word.at16(padded, 0, high, positions)) return found::kYes;
  } else {
    unsigned char rest = 0;
    for (size_t p = 0; p < positions; ++p) {
      if (word.at(h, p)) return found::kYes;
    }
    for (size_t i = 0; i < hay.size(); ++i) rest |= h[i];
    return rest >= 0x80 && hasAsciiLowering(hay) ? found::kLowerFirst : found::kNo;
  }
  return anyHigh(high) && hasAsciiLowering(hay) ? found::kLowerFirst : found::kNo;
}

bool isAsciiWord(std::string_view w) {
  return isAsciiBlock(reinterpret_cast<const unsigned char*>(w.data()), w.size());
}

// The words of a query, tested against the texts of one record. A word never spans two texts
// (words hold no white space, and the texts are joined by spaces), so the joined text holds a
// word exactly when one of the texts does.
class wordTest {
 public:
  explicit wordTest(std::vector<std::string> words) : words_(std::move(words)) {
    for (const std::string& w : words_) {
      needles_.emplace_back(w);
      ascii_.push_back(isAsciiWord(w));
    }
  }
  wordTest(const wordTest&) = delete;  // the needles point into words_
  wordTest& operator=(const wordTest&) = delete;

  // texts: at most kMaxTexts.
  bool matchesAll(std::span<const std::string_view> texts) {
    assert(texts.size() <= kMaxTexts);
    lowered_ = 0;
    for (size_t j = 0; j < words_.size(); ++j) {
      bool any = false;
      for (size_t i = 0; i < texts.size() && !any; ++i) any = holds(texts, i, j);
      if (!any) return false;
    }
    return true;
  }

  // False when some ASCII word occurs in none of the extents (each a stretch of bytes that
  // holds every text of one column of a batch, or nullopt when there is none), so that no
  // record of the batch can hold every word. The bytes between the texts may make a word seem
  // to occur; that only costs the test of each record.
  bool mayMatchAny(std::span<const std::optional<std::string_view>> extents) const {
    for (size_t j = 0; j < words_.size(); ++j) {
      if (!ascii_[j]) continue;
      bool somewhere = false;
      for (const auto& e : extents) {
        if (!e || find(*e, needles_[j]) != found::kNo) {
          somewhere = true;
          break;
        }
      }
      if (!somewhere) return false;
    }
    return true;
  }

  static constexpr size_t kMaxTexts = 3;

 private:
  bool holds(std::span<const std::string_view> texts, size_t i, size_t j) {
    if (ascii_[j]) {
      found f = find(texts[i], needles_[j]);
      if (f != found::kLowerFirst) return f == found::kYes;
    }
    // A non-ASCII word is only found in the lower-cased text.
    if ((lowered_ & (1u << i)) == 0) {
      text_[i].clear();
      appendLower(text_[i], texts[i]);
      lowered_ |= 1u << i;
    }
    return find(text_[i], needles_[j]) == found::kYes;
  }

  std::vector<std::string> words_;
  std::vector<needle> needles_;  // views into words_
  std::vector<bool> ascii_;
  unsigned lowered_ = 0;         // bit i: text_[i] holds the current record's text i
  std::string text_[kMaxTexts];  // lower-cased texts, their capacity kept between records
};

bool isSeparator(int32_t r) {
  return isUnicodeSpace(r) || (r >= 0 && r <= 0x1f) || (r >= 0x7f && r <= 0x9f);
}

// The cleaned abstract with each invalid byte shown as U+FFFD, cut to kAbstractCut code points.
std::string abstractLine(std::string_view abstract) {
  std::string cleaned = cleanText(abstract);
  std::string line = "    ";
  size_t points = 0;
  for (size_t i = 0; i < cleaned.size(); ++points) {
    if (points == kAbstractCut) {
      line += kEllipsis;
      break;
    }
    size_t len;
    int32_t r = runeAt(cleaned, i, len);
    if (r < 0) {
      line += kReplacement;
    } else {
      line.append(cleaned, i, len);
    }
    i += len;
  }
  line += '\n';
  return line;
}

// The match step shared by both record types; lowered is reused for every record.
class matcher {
 public:
  matcher(std::string_view query, bool abstract, int64_t limit, const lineWriter& out)
      : words_(queryWords(query)), abstract_(abstract), limit_(limit), out_(out) {}

  // Returns true once the limit is reached, which stops the scan.
  bool visit(std::string_view id, std::string_view title, std::string_view abstract) {
    const std::string_view texts[] = {id, title, abstract};
    if (words_.matchesAll(texts)) {
      out_(cleanText(id) + "   " + cleanText(title) + "\n");
      if (abstract_ && !abstract.empty()) out_(abstractLine(abstract));
      ++matches_;
    }
    return matches_ >= limit_;
  }
  int64_t matches() const { return matches_; }
  // Whether a record of a batch with these column extents can match at all.
  bool mayMatchAny(std::span<const std::optional<std::string_view>> extents) const {
    return words_.mayMatchAny(extents);
  }

 private:
  wordTest words_;
  bool abstract_;
  int64_t limit_;
  const lineWriter& out_;
  int64_t matches_ = 0;
};

}  // namespace

std::vector<std::string> queryWords(std::string_view query) {
  std::string lowered;
  appendLower(lowered, query);
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < lowered.size();) {
    size_t len;
    int32_t r = runeAt(lowered, i, len);
    if (isUnicodeSpace(r)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(lowered, i, len);
    }
    i += len;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool matchesText(const std::vector<std::string>& words, std::string_view text) {
  return wordTest(words).matchesAll({&text, 1});
}

std::string cleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;  // a run of separators waits to become one space
  for (size_t i = 0; i < text.size();) {
    size_t len;
    int32_t r = runeAt(text, i, len);
    if (isSeparator(r)) {
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

Error search(const Context& ctx, const ParquetFile& file, std::string_view query, bool abstract,
             int64_t limit, const lineWriter& out) {
  matcher m(query, abstract, limit, out);
  bool isID = paperIDPattern.matches(query);
  for (size_t g = 0; g < file.rowGroups().size(); ++g) {
    if (isID) {
      idRange b = idBounds(file, g);
      if (!b.lower.empty() && !b.upper.empty() && (query < b.lower || query > b.upper)) continue;
    }
    // A batch in which some word occurs nowhere is passed over whole: nearly every batch of a
    // search, where the words are in few titles, and the test of one stretch of bytes costs
    // far less than that of each record.
    Result<bool> stopped =
        abstract ? scanBatches<description>(ctx, file, g,
                                            [&](const recordBatch<description>& b) {
                                              if (!m.mayMatchAny(b.extents)) return false;
                                              for (const description& d : b.records) {
                                                if (m.visit(d.ID, d.Title, d.Abstract)) return true;
                                              }
                                              return false;
                                            })
                 : scanBatches<listing>(ctx, file, g, [&](const recordBatch<listing>& b) {
                     if (!m.mayMatchAny(b.extents)) return false;
                     for (const listing& l : b.records) {
                       if (m.visit(l.ID, l.Title, {})) return true;
                     }
                     return false;
                   });
    if (!stopped.ok()) return stopped.error();
    if (*stopped) break;
  }
  if (m.matches() == 0) out("No matches. Try fewer words or add --abstract before the search.\n");
  if (m.matches() == limit) out("Result limit reached. Narrow the search or increase --limit.\n");
  return {};
}

}  // namespace quillmere
