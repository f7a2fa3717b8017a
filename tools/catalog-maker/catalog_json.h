#pragma once
// The two files the maker writes: the catalog the program embeds and a plan file for it.

#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

namespace quillmere {

// The catalog as JSON text ending in a line feed: one space of indentation per level, keys in
// the catalog's order, "count" after "trial", "mirrors" and "name" only when not empty,
// strings escaped as appendJsonString does.
std::string catalogJson(const Catalog& catalog);

// A plan file (format 1) for the catalog digest and the collection IDs, in the same form.
std::string planJson(std::string_view catalogHash, const std::vector<std::string>& groups);

}  // namespace quillmere
