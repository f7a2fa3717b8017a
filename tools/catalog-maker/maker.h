#pragma once
// The catalog maker: turns a source description (what an edition holds and where each file is
// published) into a catalog whose sizes and digests come from the publishers' bytes.
//
// Source description: one JSON object like the catalog without what the maker measures.
// Top level "edition" and "groups"; each group "id", "title", "note", "use", "tier",
// "section", "trial", "files", "sources"; each file "path", "url", "mirrors" (may be absent),
// "source", "name" (may be absent); each source "name", "url", "rights", "version". Keys
// match by exact name or without regard to case; any other key ("size", "bytes", a typo) is
// refused, so nothing meant for the catalog is silently dropped.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace quillmere {

// What one address serves: its exact size and its SHA-256 as digest text.
struct Measured {
  int64_t size = 0;
  std::string sha;
};

// Measures one address; the maker streams it, keeping nothing.
using Measure = std::function<Result<Measured>(const std::string& url)>;

// Decodes a source description into catalog records whose sizes, digests and byte counts are
// zero or empty. Errors: the JSON reader's text; "json: unknown field %q" with the key;
// "json: cannot unmarshal ..." for a value of the wrong type.
Result<Catalog> readSource(std::string_view json);

// Fills every file's Size and SHA from measure(URL) and every group's Bytes. With
// checkMirrors, each mirror is measured too and must serve the same bytes:
// "mirror %s differs from %s" (mirror, URL). A measuring error is returned as
// "cannot measure %s (%w)" with the address.
Error measureCatalog(Catalog& catalog, const Measure& measure, bool checkMirrors);

// The catalog as JSON text ending in a line feed: one space of indentation per level, keys in
// the catalog's order, "count" after "trial", "mirrors" and "name" only when not empty,
// strings escaped as appendJsonString does.
std::string catalogJson(const Catalog& catalog);

// A plan file (format 1) for the catalog digest and the collection IDs, in the same form.
std::string planJson(std::string_view catalogHash, const std::vector<std::string>& groups);

}  // namespace quillmere
