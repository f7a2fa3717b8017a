#pragma once
// The offline guide a fetch run leaves in the library: the SHA-256 list, the CSV file list and
// the start page, all three named by one identifier and saved write-once.
//
// SHA-256 list "SHA256-<id>.txt": one line per selected file, "<sha256>  <path>\n", no header.
// CSV list "files-<id>.csv": the header path,bytes,sha256,url,source,revision,rights, then one
// record per file (its size in decimal, its primary address, and the address, version and
// rights of its source), quoted as csv.h describes, each record ended by a line feed.
// Both list files in selection order. <id> is the first 12 hex digits of the SHA-256 of the
// catalog hash, the program version and the SHA-256 list, concatenated.

#include <string>
#include <string_view>

#include "base/records.h"
#include "base/result.h"
#include "platform/confined_dir.h"

namespace quillmere {

inline constexpr char kStartPage[] = "START.html";

// The two lists of a selection, each built in memory. For a large selection each runs to
// megabytes, so writeGuide builds and saves one after the other.
std::string buildSumList(const Selection& selection);
std::string buildCsvList(const Selection& selection);

// The first 12 hexadecimal digits of hexsum(catalogHash + version + sums). Error: "sha256:
// digest failed" when the digest cannot be made (out of memory).
Result<std::string> guideIdentifier(std::string_view catalogHash, std::string_view version,
                                    std::string_view sums);

// Builds and saves the three guide files (through saveUnique, so identical files are left
// untouched and nothing different is overwritten) and returns the start page's name, relative
// to the library: "START.html", or "START-<id>.html" when "START.html" holds another page.
// Errors: saveUnique's "%s already exists and differs. Move it aside to preserve it" for a list
// file or for "START-<id>.html"; inspect's "unsafe or non-regular file at %s"; the template's
// errors (the two lists stay saved); file errors unchanged. Runs on one thread while the
// library lock is held.
Result<std::string> writeGuide(const Catalog& catalog, const ConfinedDir& library,
                               const Selection& selection);

}  // namespace quillmere
