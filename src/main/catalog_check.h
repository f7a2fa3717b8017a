#pragma once
// The catalog's rules applied in catalog order, for the loader and its checking thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "base/records.h"
#include "main/catalog.h"

namespace quillmere {

// The rules in catalog order, one collection at a time; the first broken one ends the check
// with its message. When why is given, it receives the rule that was broken, in the words of
// groupFault and the others.
class CatalogCheck {
 public:
  explicit CatalogCheck(size_t expectedFiles) : paths_(expectedFiles) {}

  // g must stay alive while this object is used (its paths are recorded as views).
  Error group(const Group& g, std::string* why);

 private:
  std::unordered_set<std::string_view> ids_;
  CatalogPaths paths_;
  int64_t total_ = 0;
};

// Every collection of c through one CatalogCheck.
Error checkCatalog(const Catalog& c, std::string* why = nullptr);

}  // namespace quillmere
