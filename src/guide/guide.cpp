#include "guide/guide.h"

#include "base/scope_guard.h"
#include "base/version.h"
#include "guide/csv.h"
#include "guide/page.h"
#include "library/digest.h"
#include "library/library.h"
#include "platform/process.h"

namespace quillmere {

// About 440 bytes per CSV record and 150 per SHA-256 line in the full catalog; reserving
// spares the copies of a growing 4 MB string, and pages reserved beyond what is written stay
// untouched.
std::string buildSumList(const Selection& selection) {
  std::string sums;
  sums.reserve(selection.Files.size() * 160);
  for (const File& f : selection.Files) {
    sums += f.SHA;
    sums += "  ";
    sums += f.Path;
    sums += '\n';
  }
  return sums;
}

std::string buildCsvList(const Selection& selection) {
  std::string csv;
  csv.reserve(64 + selection.Files.size() * 512);
  appendCsvRecord(csv, {"path", "bytes", "sha256", "url", "source", "revision", "rights"});
  for (const Group& g : selection.Groups) {
    for (const File& f : g.Files) {
      // The catalog loader proved every source index valid.
      const Source& s = g.Sources[static_cast<size_t>(f.Source)];
      appendCsvRecord(csv,
                      {f.Path, std::to_string(f.Size), f.SHA, f.URL, s.URL, s.Version, s.Rights});
    }
  }
  return csv;
}

Result<std::string> guideIdentifier(std::string_view catalogHash, std::string_view version,
                                    std::string_view sums) {
  // Fed part by part rather than joined: the list of a large selection runs to megabytes.
  Sha256 hasher;
  for (std::string_view part : {catalogHash, version, sums}) {
    if (Error e = hasher.update(part)) return e;
  }
  Result<std::string> sum = hasher.sum();
  if (!sum.ok()) return sum.error();
  return sum->substr(0, 12);
}

namespace {

std::string sumFileName(std::string_view id) { return "SHA256-" + std::string(id) + ".txt"; }
std::string tableName(std::string_view id) { return "files-" + std::string(id) + ".csv"; }

Result<std::string> saveSumList(const Catalog& catalog, const ConfinedDir& library,
                                const Selection& selection) {
  const std::string sums = buildSumList(selection);
  Result<std::string> id = guideIdentifier(catalog.Hash, kProgramVersion, sums);
  if (!id.ok()) return id.error();
  if (Error e = saveUnique(library, sumFileName(*id), sums)) return e;
  return id;
}

// Builds and saves the two lists, one after the other; returns the guide identifier. Each
// list is dropped before the next file is built: for a large selection each of the three runs
// to megabytes.
Result<std::string> saveLists(const Catalog& catalog, const ConfinedDir& library,
                              const Selection& selection) {
  Result<std::string> id = saveSumList(catalog, library, selection);
  if (!id.ok()) return id.error();
  if (Error e = saveUnique(library, tableName(*id), buildCsvList(selection))) return e;
  return id;
}

}  // namespace

Result<std::string> writeGuide(const Catalog& catalog, const ConfinedDir& library,
                               const Selection& selection) {
  // The three texts of a large selection run to megabytes each and are freed here, before the
  // fetch run's hours of transfers, which need little of the heap.
  ScopeGuard release([] { releaseFreeMemory(); });
  Result<std::string> identifier = saveLists(catalog, library, selection);
  if (!identifier.ok()) return identifier.error();
  const std::string& id = *identifier;
  const std::string sumFile = sumFileName(id);
  const std::string table = tableName(id);

  Result<std::string> page = renderGuidePage(catalog, selection, table, sumFile);
  if (!page.ok()) return page.error();

  Result<std::optional<EntryInfo>> start = inspect(library, kStartPage);
  if (!start.ok()) return start.error();
  if (!start->has_value()) {
    if (Error e = saveUnique(library, kStartPage, *page)) return e;
    return std::string(kStartPage);
  }
  // An existing START.html that holds exactly this page is accepted as it is. Any other
  // content (an earlier plan's page, or a file of the user's) is kept, and this page goes
  // beside it under its own name, so the refusal of that save is the expected answer here.
  if (saveUnique(library, kStartPage, *page).ok()) return std::string(kStartPage);
  const std::string own = "START-" + id + ".html";
  if (Error e = saveUnique(library, own, *page)) return e;
  return own;
}

}  // namespace quillmere
