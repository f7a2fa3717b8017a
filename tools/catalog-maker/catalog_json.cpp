/*
 * Builds both JSON texts in memory: a JsonWriter appends to a local string, so the order of the
 * calls is the order of the keys.
 */
#include "catalog_json.h"

#include "base/json_writer.h"

namespace quillmere {

std::string catalogJson(const Catalog& catalog) {
  std::string out;
  JsonWriter w(out, true);
  w.open('{');
  w.member("edition", catalog.Edition);
  w.key("groups");
  writeGroups(w, catalog.Groups, true);
  w.close('}');
  return out + "\n";
}

std::string planJson(std::string_view catalogHash, const std::vector<std::string>& groups) {
  std::string out;
  JsonWriter w(out, true);
  w.open('{');
  w.member("format", int64_t{1});
  w.member("catalog", catalogHash);
  w.key("groups");
  w.open('[');
  // IDs keep the caller's order, and an empty list still writes the "groups" key.
  for (const std::string& id : groups) w.text(id);
  w.close(']');
  w.close('}');
  return out + "\n";
}

}  // namespace quillmere
