#pragma once
// Loading and checking the embedded catalog, and the catalog's rules one by one for the tools
// that explain them to a publisher (the catalog maker, the build's embedding step).

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/records.h"
#include "base/result.h"

namespace quillmere {

// The catalog embedded in this build (decompressed, digested, decoded and checked).
// Errors: the gzip reader's and the JSON decoder's own texts, or the first broken catalog
// rule: "invalid collection", "catalog error in %q", "non-HTTPS source for %q",
// "size mismatch in %s", and "size total overflows in %s" with the collection at which a
// collection's sum, or the sum over all collections, leaves the signed 64-bit range.
Result<Catalog> loadCatalog();

// The same from any gzip member (the embedded one, or a test's).
Result<Catalog> loadCatalogFrom(std::string_view gzipBytes);

// Decodes and checks decompressed catalog JSON; Hash is the digest of json.
Result<Catalog> decodeCatalog(std::string_view json);

// The check of decodeCatalog for tools that tell a publisher what to mend: success when
// decodeCatalog would accept json, else its error text followed by ": " and the broken rule
// ("catalog error in \"c/a:b\": path contains \":\"").
Error explainCatalog(std::string_view json);

// A source description: the catalog's format without "bytes" and "count" (a file's "size"
// and "sha256" may be given), decoded into records whose fields not given stay zero or
// empty. Unlike the catalog, a key that matches no field is refused ("json: unknown field
// %q"), so nothing a publisher meant is silently dropped. No rule is checked. On an error,
// place holds the 0-based indexes of the collection and file being decoded (npos when none)
// and out what was decoded up to there, so the caller can say where the error is.
struct SourcePlace {
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t group = npos;
  size_t file = npos;
};
Error decodeSource(std::string_view json, Catalog& out, SourcePlace& place);

// The catalog's rules, each returning why a value breaks them (a short phrase such as
// "contains \":\"") or an empty text when it keeps them. loadCatalog applies exactly these.
//
// A collection of its own: a non-empty ID and at least one file (uniqueness is the caller's).
std::string_view groupFault(const Group& g);
// One file of g without its neighbours: the path rules (valid UTF-8; not empty or "."; no
// leading or trailing "/"; no ":", "\", < > " | ? * or control character; no empty, "." or
// ".." element, no Windows device element, no element ending in a dot or a space, none in the
// form of a Windows short name, none longer than a file name may be with what the fetch adds;
// beginning with the collection ID and "/"), a size of zero or more, 64 hexadecimal digits, a
// source index within g's sources.
std::string_view fileFault(const Group& g, const File& f);
// A download address: it must begin with "https://" exactly.
bool isHttpsAddress(std::string_view url);

// The rules between paths of one catalog, whatever their collections. Each path is compared
// in its Unicode lower-case form, as case-insensitive volumes (exFAT, NTFS) compare names.
class CatalogPaths {
 public:
  explicit CatalogPaths(size_t expected = 0) { lower_.reserve(expected); }
  // Records path, which must stay alive while this object is used, and returns the first rule
  // it breaks against the paths recorded before:
  // equal to one of them; one of them plus ".part", or one of them equal to it plus ".part"
  // (the fetch keeps a file's partial download under that name and would take the other
  // file for it); containing ".part.rejected-" (the name of set-aside downloads); one of its
  // folders is one of them or one of them plus ".part", or it or it plus ".part" is a folder
  // of one of them (a name cannot be a file and a folder at once).
  std::string_view add(std::string_view path);

 private:
  std::unordered_set<std::string_view> lower_;        // every path's lower-case form
  std::unordered_set<std::string_view> parts_;        // those of them that end in ".part"
  std::unordered_set<std::string_view> folders_;      // their folders' lower-case forms
  std::unordered_set<std::string_view> partFolders_;  // those of them that end in ".part"
  std::string_view lastFolders_;    // the folder part of the last path whose folders are recorded
  std::deque<std::string> folded_;  // lower-case forms that differ from their paths
};

}  // namespace quillmere
