#include "papers/search.h"

#include <algorithm>
#include <cstring>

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

// Maps a block of ASCII bytes to lower case; written without branches so that the compiler
// turns it into vector instructions.
void lowerAsciiBlock(const unsigned char* __restrict in, char* __restrict out, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    unsigned char c = in[k];
    out[k] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
  }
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

// Whether hay holds word (not empty). Positions are tested 32 at a time for the word's first and
// last byte, in loops without branches that the compiler vectorizes; only the rare positions
// where both agree are compared in full. This beats memmem on the short words of queries.
bool contains(std::string_view hay, std::string_view word) {
  size_t m = word.size();
  if (hay.size() < m) return false;
  if (m == 1) return std::memchr(hay.data(), word[0], hay.size()) != nullptr;
  const auto* h = reinterpret_cast<const unsigned char*>(hay.data());
  const auto first = static_cast<unsigned char>(word.front());
  const auto last = static_cast<unsigned char>(word.back());
  auto matchesAt = [&](size_t p) { return std::memcmp(h + p + 1, word.data() + 1, m - 2) == 0; };
  size_t positions = hay.size() - m + 1;
  size_t p = 0;
  for (; p + kBlock <= positions; p += kBlock) {
    unsigned char candidate[kBlock];
    unsigned char any = 0;
    for (size_t k = 0; k < kBlock; ++k) {
      candidate[k] = static_cast<unsigned char>((h[p + k] == first) & (h[p + k + m - 1] == last));
      any |= candidate[k];
    }
    if (any == 0) continue;
    for (size_t k = 0; k < kBlock; ++k) {
      if (candidate[k] && matchesAt(p + k)) return true;
    }
  }
  for (; p < positions; ++p) {
    if (h[p] == first && h[p + m - 1] == last && matchesAt(p)) return true;
  }
  return false;
}

bool containsAll(const std::vector<std::string>& words, std::string_view lowered) {
  for (const std::string& w : words) {
    if (!contains(lowered, w)) return false;
  }
  return true;
}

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
    lowered_.clear();
    appendLower(lowered_, id);
    lowered_ += ' ';
    appendLower(lowered_, title);
    lowered_ += ' ';
    appendLower(lowered_, abstract);
    if (containsAll(words_, lowered_)) {
      out_(cleanText(id) + "   " + cleanText(title) + "\n");
      if (abstract_ && !abstract.empty()) out_(abstractLine(abstract));
      ++matches_;
    }
    return matches_ >= limit_;
  }
  int64_t matches() const { return matches_; }

 private:
  std::vector<std::string> words_;
  bool abstract_;
  int64_t limit_;
  const lineWriter& out_;
  std::string lowered_;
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
  std::string lowered;
  appendLower(lowered, text);
  return containsAll(words, lowered);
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
    Result<bool> stopped =
        abstract ? scanGroup<description>(ctx, file, g,
                                          [&](int64_t, const description& d) {
                                            return m.visit(d.ID, d.Title, d.Abstract);
                                          })
                 : scanGroup<listing>(ctx, file, g, [&](int64_t, const listing& l) {
                     return m.visit(l.ID, l.Title, {});
                   });
    if (!stopped.ok()) return stopped.error();
    if (*stopped) break;
  }
  if (m.matches() == 0) out("No matches. Try fewer words or add --abstract before the search.\n");
  if (m.matches() == limit) out("Result limit reached. Narrow the search or increase --limit.\n");
  return {};
}

}  // namespace quillmere
