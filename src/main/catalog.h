#pragma once
// The catalog: every collection the program can fetch, with every file's path, size, digest
// and HTTPS addresses. Loaded once per process and read-only afterwards.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmere {

struct Source {
  std::string Name;
  std::string URL;
  std::string Rights;
  std::string Version;
};

struct File {
  std::string Path;  // "/"-separated, beginning with the collection ID and "/"
  int64_t Size = 0;
  std::string SHA;   // 64 hexadecimal digits
  std::string URL;   // "https://..."
  std::vector<std::string> Mirrors;
  int64_t Source = 0;  // index into the collection's Sources
  std::string Name;    // display name, may be empty
};

struct Group {
  std::string ID;
  std::string Title;
  std::string Note;
  std::string Use;
  int64_t Tier = 0;
  std::string Section;
  int64_t Bytes = 0;
  bool Trial = false;
  std::vector<File> Files;
  std::vector<Source> Sources;
};

struct Catalog {
  std::string Edition;
  std::vector<Group> Groups;
  std::string Hash;  // SHA-256 of the decompressed JSON, as digest text
};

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
