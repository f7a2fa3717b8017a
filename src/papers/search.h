#pragma once
// Paper search: every paper of one shard whose ID and title (and with the abstract flag, its
// abstract) contain all words of a query, case-insensitively, in file order, up to a limit.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "parquet/reader.h"

namespace quillmere {

// Receives each output line, line feed included. Failures to write are the writer's concern.
using LineWriter = std::function<void(std::string_view line)>;

// The query lower-cased (Unicode simple mapping) and split on runs of Unicode white space.
std::vector<std::string> queryWords(std::string_view query);

// True when the lower-cased text contains every word as a byte substring; true for no words.
bool matchesText(const std::vector<std::string>& words, std::string_view text);

// The text with every run of separators (Unicode White_Space and the control characters
// U+0000-U+001F and U+007F-U+009F) replaced by one space and none at either end.
std::string cleanText(std::string_view text);

// Prints "<id>   <title>\n" for each match, and with `abstract` a line of four spaces and the
// cleaned abstract cut to 480 code points (then "…") when the abstract is not empty; then
// "No matches. ..." when nothing matched, or "Result limit reached. ..." when `limit` (1 to 200)
// matches were printed. A query that is a paper ID skips row groups whose "paper_id" bounds
// exclude it. Errors: those of the scan (cancellation, a failed read), after the lines already
// written. Runs on the calling thread and tests ctx before every batch of 256 rows.
Error search(const Context& ctx, const ParquetFile& file, std::string_view query, bool abstract,
             int64_t limit, const LineWriter& out);

}  // namespace quillmere
