#pragma once
// The checks of a source description that come before any request: every rule the program's
// catalog loader applies to what the publisher writes, and the rules without which an edition
// builds but misbehaves (a collection in every selection, a trial profile that selects nothing).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace quillmere {

// Where a JSON text first breaks the JSON grammar, with a reason a person can act on.
struct JsonSyntaxFault {
  size_t line = 0;    // from 1; 0 when the text is valid JSON
  size_t column = 0;  // from 1, in characters
  std::string reason;
};
JsonSyntaxFault findJsonSyntaxFault(std::string_view text);

// Values a source description may pin for a file ("size", "sha256"); the measure must give
// them.
struct Expected {
  int64_t size = -1;  // -1: not given
  std::string sha;    // lower case; empty: not given
};

// Reads a source description, which may carry "//" comments to the end of a line outside
// strings; a syntax error gives "line %d, column %d: %s" and a decoding
// error (an unknown key, a value of the wrong type) is prefixed with where it is, in the words
// of placeName, as are "size is negative" and "sha256 is not 64 hexadecimal digits". The
// files' pinned values go to pinned (in catalog order) and leave Size 0 and SHA empty.
Result<Catalog> readSourceText(std::string_view text, std::vector<Expected>* pinned = nullptr);

// Every problem of the decoded description, in document order, each naming where it is
// (collection, file, field) and the rule; empty when the description may be measured.
// planGroups are the collection IDs that a plan file is to name (none: no plan is made).
std::vector<std::string> checkSource(const Catalog& source,
                                     const std::vector<std::string>& planGroups);

// "collection \"notes\"" or "collection 3" (counted from 1) when the ID is empty, followed by
// ", file \"notes/a\"" or ", file 2" when a file is given.
std::string placeName(const Catalog& c, size_t group, size_t file = static_cast<size_t>(-1));

}  // namespace quillmere
