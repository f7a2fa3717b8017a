#pragma once
// Turning what the user chose (a profile, collection IDs or a plan file) into a Selection.
// Every selection refers to the records of the catalog it was made from, which must outlive
// it; a temporary catalog is refused at compile time.

#include <string>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace quillmere {

// The collections in catalog order that the profile (normalised: lower case, spaces as "-")
// or the IDs name. Errors: "duplicate or empty collection ID", "unknown profile %q",
// "plan includes unknown collections or is empty".
Result<Selection> selectGroups(const Catalog& catalog, const std::string& profile,
                               const std::vector<std::string>& ids);

Result<Selection> selectGroups(const Catalog&& catalog, const std::string& profile,
                               const std::vector<std::string>& ids) = delete;

// Reads a plan file (one JSON object of at most 131,072 bytes: "format" 1, "catalog" equal to
// the catalog's Hash, "groups" of collection IDs) and selects its groups. Errors: the open
// error unchanged (not-found included); "plan must be a small JSON file"; the decoder's text,
// "json: unknown field %q" for a key that matches no field; "plan and catalog differ. Use the
// builder and plan from the same ZIP"; the errors of selectGroups.
Result<Selection> readPlan(const Catalog& catalog, const std::string& path);
Result<Selection> readPlan(const Catalog&& catalog, const std::string& path) = delete;

// The decoding of plan file bytes (readPlan after the file checks).
Result<Selection> decodePlan(const Catalog& catalog, std::string_view bytes);
Result<Selection> decodePlan(const Catalog&& catalog, std::string_view bytes) = delete;

}  // namespace quillmere
