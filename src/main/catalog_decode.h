#pragma once
// Decoding the catalog's JSON into its records.

#include <cstddef>
#include <optional>

#include <simdjson.h>

#include "base/error.h"
#include "base/records.h"
#include "main/catalog.h"
#include "main/check_ahead.h"

namespace quillmere {

// How keys are read: the catalog ignores keys that match no field (its "count" and any
// later addition); a source description refuses them, and also the measured fields.
struct Decoding {
  bool source = false;
  SourcePlace* place = nullptr;
  CheckAhead* ahead = nullptr;  // receives each collection once it is decoded
};

// Decodes the catalog (or source description) root into c, the way how says.
Error decodeInto(const Decoding& how, simdjson::dom::element root, Catalog& c);

// The one "groups" array of a document and the number of files it lists, or none when the
// document has no such array or names it more than once (its later value would replace
// collections already handed to the checks).
struct GroupsShape {
  simdjson::dom::array groups;
  size_t count = 0;
  size_t files = 0;
};
std::optional<GroupsShape> groupsShape(simdjson::dom::element root);

}  // namespace quillmere
