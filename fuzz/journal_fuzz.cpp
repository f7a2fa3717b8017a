// The journal line decoder over arbitrary bytes, and the writer against it: every decoded stamp
// and every stamp made from the raw bytes is written as one line that decodes back to it.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "library/journal.h"

namespace {

// Writes s and reads the line back; exact: the texts must come back unchanged. A stamp read back
// holds valid text only, so writing that one again must be exact.
void roundTrip(simdjson::dom::parser& parser, const quillmere::stamp& s, bool exact) {
  std::string line = quillmere::encodeStamp(s);
  if (line.empty() || line.find('\n') != line.size() - 1) std::abort();  // exactly one line
  line.pop_back();
  std::optional<quillmere::stamp> back = quillmere::decodeStamp(parser, line);
  if (!back || back->Size != s.Size || back->Modified != s.Modified) std::abort();
  if (exact) {
    if (back->Path != s.Path || back->Hash != s.Hash) std::abort();
  } else {
    roundTrip(parser, *back, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static simdjson::dom::parser parser;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (std::optional<quillmere::stamp> s = quillmere::decodeStamp(parser, bytes)) {
    roundTrip(parser, *s, true);
  }
  // The same bytes as a path and a digest text: invalid UTF-8 is written as U+FFFD, so only
  // valid text must come back unchanged.
  quillmere::stamp raw;
  raw.Path = std::string(bytes);
  raw.Hash = std::string(bytes.substr(0, 64));
  raw.Size = static_cast<int64_t>(size) * -977;
  raw.Modified = size == 0 ? INT64_MIN : INT64_MAX - static_cast<int64_t>(size);
  bool valid = simdjson::validate_utf8(raw.Path.data(), raw.Path.size()) &&
               simdjson::validate_utf8(raw.Hash.data(), raw.Hash.size());
  roundTrip(parser, raw, valid);
  return 0;
}
