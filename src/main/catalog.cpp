#include "main/catalog.h"

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <simdjson.h>

#include "base/hexsum.h"
#include "base/json.h"
#include "base/scope_guard.h"
#include "base/thread.h"
#include "main/catalog_check.h"
#include "main/catalog_decode.h"
#include "main/catalog_gzip.h"
#include "main/check_ahead.h"
#include "platform/process.h"

namespace quillmere {

namespace {

using simdjson::dom::element;

// Parses a padded copy of json into root, which lives as long as parser; the reader's syntax
// error when it does not parse.
Error parseCopy(simdjson::dom::parser& parser, std::string_view json, element& root) {
  if (auto code = parser.parse(simdjson::padded_string(json)).get(root))
    return jsonSyntaxError(code);
  return {};
}

Result<Catalog> decodeCatalogPadded(std::string_view json, bool paddedInput) {
  Catalog c;
  // The digest runs beside the decoding; both only read json. Where no thread can be started
  // (a tight process limit), the digest is taken here afterwards instead.
  std::string hash;
  Result<std::thread> started = startThread("the catalog digest", [&] { hash = hexsum(json); });
  std::thread hashing = started.ok() ? std::move(*started) : std::thread();
  ScopeGuard joiner([&] {
    if (hashing.joinable()) hashing.join();
  });
  simdjson::dom::parser parser;
  element root;
  // The loader's buffers carry the reader's padding; other callers' text is copied once.
  simdjson::padded_string copy;
  auto parsed = json.data() != nullptr && paddedInput
                    ? parser.parse(json.data(), json.size(), false)
                    : parser.parse(copy = simdjson::padded_string(json));
  if (auto code = parsed.get(root)) return jsonSyntaxError(code);
  if (std::optional<GroupsShape> shape = groupsShape(root)) {
    c.Groups.reserve(shape->count);
    CheckAhead ahead(c.Groups.data(), shape->files);
    if (Error e = decodeInto(Decoding{false, nullptr, &ahead}, root, c)) return e;
    if (Error bad = ahead.finish()) return bad;
  } else {
    if (Error e = decodeInto(Decoding{}, root, c)) return e;
    if (Error bad = checkCatalog(c)) return bad;
  }
  if (hashing.joinable()) {
    hashing.join();
  } else {
    hash = hexsum(json);
  }
  c.Hash = std::move(hash);
  return c;
}

}  // namespace

Error explainCatalog(std::string_view json) {
  simdjson::dom::parser parser;
  element root;
  if (Error e = parseCopy(parser, json, root)) return e;
  Catalog c;
  if (Error e = decodeInto(Decoding{}, root, c)) return e;
  std::string rule;
  if (Error e = checkCatalog(c, &rule)) return Error::msg(e.text() + ": " + rule);
  return {};
}

Error decodeSource(std::string_view json, Catalog& out, SourcePlace& place) {
  place = {};
  simdjson::dom::parser parser;
  element root;
  if (Error e = parseCopy(parser, json, root)) return e;
  return decodeInto(Decoding{true, &place}, root, out);
}

Result<Catalog> decodeCatalog(std::string_view json) { return decodeCatalogPadded(json, false); }

Result<Catalog> loadCatalogFrom(std::string_view gzipBytes) {
  // For each byte of text the load takes about 17 of memory at once: the text, the JSON
  // reader's structural indexes (4), tape (8) and strings (5/3), and the records (about 2).
  if (isGzip(gzipBytes)) prepareHeapBurst(17 * inflatedSizeHint(gzipBytes));
  Result<Inflated> json = gunzip(gzipBytes);
  if (!json.ok()) return json.error();
  return decodeCatalogPadded(json->bytes(), true);
}

}  // namespace quillmere
