#pragma once
// Loading and checking the embedded catalog.

#include <string_view>

#include "base/records.h"
#include "base/result.h"

namespace quillmere {

// The catalog embedded in this build (decompressed, digested, decoded and checked).
// Errors: the gzip reader's and the JSON decoder's own texts, or the first broken catalog
// rule: "invalid collection", "catalog error in %q", "non-HTTPS source for %q",
// "size mismatch in %s".
Result<Catalog> loadCatalog();

// The same from any gzip member (the embedded one, or a test's).
Result<Catalog> loadCatalogFrom(std::string_view gzipBytes);

// Decodes and checks decompressed catalog JSON; Hash is the digest of json.
Result<Catalog> decodeCatalog(std::string_view json);

// True when one "/"-separated path element names a Windows device ("CON", "nul.txt", "COM¹").
bool isDeviceName(std::string_view element);

}  // namespace quillmere
