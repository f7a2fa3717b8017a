#include "papers/search.h"

#include <optional>
#include <span>

#include "papers/result_lines.h"
#include "papers/shards.h"
#include "papers/word_test.h"

namespace quillmere {

namespace {

// The match step shared by both record types; lowered is reused for every record.
class Matcher {
 public:
  Matcher(std::string_view query, bool abstract, int64_t limit, const LineWriter& out)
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
  WordTest words_;
  bool abstract_;
  int64_t limit_;
  const LineWriter& out_;
  int64_t matches_ = 0;
};

}  // namespace

Error search(const Context& ctx, const ParquetFile& file, std::string_view query, bool abstract,
             int64_t limit, const LineWriter& out) {
  Matcher m(query, abstract, limit, out);
  bool isID = paperIDPattern.matches(query);
  for (size_t g = 0; g < file.rowGroups().size(); ++g) {
    if (isID) {
      IDRange b = idBounds(file, g);
      if (!b.lower.empty() && !b.upper.empty() && (query < b.lower || query > b.upper)) continue;
    }
    // A batch in which some word occurs nowhere is passed over whole: nearly every batch of a
    // search, where the words are in few titles, and the test of one stretch of bytes costs
    // far less than that of each record.
    Result<bool> stopped =
        abstract ? scanBatches<description>(ctx, file, g,
                                            [&](const RecordBatch<description>& b) {
                                              if (!m.mayMatchAny(b.extents)) return false;
                                              for (const description& d : b.records) {
                                                if (m.visit(d.ID, d.Title, d.Abstract)) return true;
                                              }
                                              return false;
                                            })
                 : scanBatches<listing>(ctx, file, g, [&](const RecordBatch<listing>& b) {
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
