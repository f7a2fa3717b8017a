/*
 * Runs a paper command as a search of one shard or as the export of one paper. An export goes from
 * exportCommand through locate, which chooses the shards, to extract, which scans short reference
 * rows for the paper and then loads and checks that one full row before anything is saved. A
 * PaperExport with an empty suffix means "not here": it passes up as a success, lets a walk go on
 * to the next shard, and becomes an error only in exportCommand. The whole command runs inside
 * guardDecoding.
 */
#include "papers/papers.h"

#include "base/console.h"
#include "base/format.h"
#include "base/hexsum.h"
#include "library/library.h"
#include "papers/search.h"
#include "papers/shards.h"
#include "platform/path.h"

namespace quillmere {

namespace {

constexpr char kDecodeFailed[] =
    "could not decode the local paper data. Run verify and check available RAM";
constexpr char kExportFolder[] = "Exports";
constexpr std::string_view kPdfSignature = "%PDF-";
constexpr size_t kSignatureWindow = 1024;  // the signature lies wholly in the first 1024 bytes

// substr shortens the window for smaller content. The signature may start at offset 1019 at the
// latest, as its five bytes then end at 1024.
bool hasPdfSignature(std::string_view content) {
  return content.substr(0, kSignatureWindow).find(kPdfSignature) != std::string_view::npos;
}

// The walk of locate: the first shard that holds the paper, or that fails, decides.
Result<PaperExport> walk(const Context& ctx, const ConfinedDir& library,
                         const std::vector<File>& shards, const std::string& id, bool pdf) {
  for (const File& entry : shards) {
    if (ctx.canceled()) return ctx.err();
    auto shard = openParquet(library, entry);
    if (!shard.ok()) return shard.error();
    auto found = extract(ctx, shard->parquet, id, pdf);
    // An error ends the walk as a match does, so a damaged shard is reported and not passed over
    // in favour of a later one.
    if (!found.ok() || !found->suffix.empty()) return found;
  }
  return PaperExport{};
}

// Works in two steps: a scan of the references finds the row number, then rowAt loads the text of
// that row alone. An empty result sends extract on to the next row group.
Result<PaperExport> extractText(const Context& ctx, const ParquetFile& file, const std::string& id,
                                size_t group) {
  int64_t at = -1;
  auto stopped = scanGroup<paperRef>(ctx, file, group, [&](int64_t row, const paperRef& r) {
    if (r.ID != id) return false;
    // Returning true stops the scan, so the first row with this ID wins.
    at = row;
    return true;
  });
  if (!stopped.ok()) return stopped.error();
  if (at < 0) return PaperExport{};
  auto row = rowAt<textRow>(file, group, at);
  if (!row.ok()) return row.error();
  // The ID is compared again because the full row comes from a second read, by row number.
  if (row->ID != id || hexsum(row->Text) != row->SHA) {
    return Error::msg("paper text failed its ID or SHA-256 check");
  }
  return PaperExport{std::move(row->Text), ".txt"};
}

Error exportCommand(const Context& ctx, const Catalog& catalog, const ConfinedDir& library,
                    const std::string& destination, const std::string& command,
                    const std::string& id) {
  // The ID is checked before any shard is looked up, and it later becomes part of a file name.
  if (!paperIDPattern.matches(id)) {
    return Error::msg("use a paper ID without a version, such as 0707.3139 or hep-th/9901001");
  }
  bool pdf = command == "pdf";
  auto shards = stored(catalog, library, "paper-" + command);
  if (!shards.ok()) return shards.error();
  if (!pdf) {
    auto sample = stored(catalog, library, kPaperSample);
    if (!sample.ok()) return sample.error();
    // The sample's shards go in front, so a text found there is exported without opening the
    // others.
    shards->insert(shards->begin(), sample->begin(), sample->end());
  }
  if (shards->empty())
    return errorf("no local %s files. Add the relevant paper collection", command);
  auto found = locate(ctx, library, *shards, id, pdf);
  if (!found.ok()) return found.error();
  if (found->suffix.empty()) {
    return Error::msg("this ID has no match in the local files. Coverage and versions vary");
  }
  // The slash of an older ID would name a subfolder, so hep-th/9901001 is saved as
  // Exports/hep-th-9901001.txt.
  std::string name = id;
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  std::string path = std::string(kExportFolder) + "/" + name + found->suffix;
  if (Error e = safeDirs(library, path, true)) return e;
  if (Error e = saveUnique(library, path, found->bytes)) return e;
  writeOut(format("Saved %s\n", joinPath(destination, std::string(kLibraryFolder) + "/" + path)));
  return {};
}

Error searchCommand(const Context& ctx, const Catalog& catalog, const ConfinedDir& library,
                    const std::string& query, bool abstract, int64_t limit) {
  auto shards = stored(catalog, library, kPaperIndex);
  if (!shards.ok()) return shards.error();
  // The sample is consulted only when no index is stored, and the notice is printed before any
  // result.
  if (shards->empty()) {
    shards = stored(catalog, library, kPaperSample);
    if (!shards.ok()) return shards.error();
    if (shards->empty()) return Error::msg("download the arXiv index or the trial sample first");
    writeOut("Searching the local sample.\n");
  }
  // Only the first entry is searched, even if more are stored.
  auto shard = openParquet(library, shards->front());
  if (!shard.ok()) return shard.error();
  return search(ctx, shard->parquet, query, abstract, limit,
                [](std::string_view line) { writeOut(line); });
}

}  // namespace

// Memory can run out in two ways, as an error that body returns or as an exception. Both end in
// the same message, but only the returned error is kept as the cause.
Error guardDecoding(const std::function<Error()>& body) {
  try {
    Error e = body();
    if (isOutOfMemory(e)) return Error::withCause(kDecodeFailed, e);
    return e;
  } catch (...) {
    // A damaged shard can make an allocation fail (std::bad_alloc, std::length_error) or a
    // library raise a fault; neither may end the program.
    return Error::msg(kDecodeFailed);
  }
}

Error paperCommand(const Context& ctx, const Catalog& catalog, const std::string& destination,
                   const std::string& command, const std::string& words, bool abstract,
                   int64_t limit) {
  return guardDecoding([&]() -> Error {
    if (words.empty()) return Error::msg("provide search terms or an arXiv ID");
    auto library = archiveRoot(destination, false);
    if (!library.ok()) return library.error();
    // Any command other than "papers" is taken as an export, and there only "pdf" is told apart
    // from text.
    if (command == "papers") return searchCommand(ctx, catalog, *library, words, abstract, limit);
    return exportCommand(ctx, catalog, *library, destination, command, words);
  });
}

Result<PaperExport> locate(const Context& ctx, const ConfinedDir& library,
                           const std::vector<File>& shards, const std::string& id, bool pdf) {
  // Text shards can't be searched by halves: exportCommand may have put the sample in front, so
  // their order by ID isn't assured.
  if (!pdf) return walk(ctx, library, shards, id, false);
  // Binary search over shards sorted by ID with disjoint ranges: each step reads one footer.
  size_t low = 0, high = shards.size();
  while (low < high) {
    size_t mid = (low + high) / 2;
    // The range is copied out and the inner block closes the shard, so that it isn't still open
    // when walk opens one.
    IDRange range;
    {
      auto shard = openParquet(library, shards[mid]);
      if (!shard.ok()) return shard.error();
      const ParquetFile& file = shard->parquet;
      // The first group's lower bound and the last group's upper bound stand for the whole shard,
      // which relies on its row groups being in ID order.
      range = {idBounds(file, 0).lower, idBounds(file, file.rowGroups().size() - 1).upper};
    }
    if (range.lower.empty() || range.upper.empty()) return walk(ctx, library, shards, id, true);
    if (id < range.lower) {
      high = mid;
    } else if (id <= range.upper) {
      return walk(ctx, library, {shards[mid]}, id, true);
    } else {
      // With four shards, mid is 2 first; an ID above that range moves low to 3. If it then lies
      // below shard 3's range, high becomes 3 and the loop ends: the ID falls in a gap and no
      // shard holds it.
      low = mid + 1;
    }
  }
  return PaperExport{};
}

Result<PaperExport> extract(const Context& ctx, const ParquetFile& file, const std::string& id,
                            bool pdf) {
  // Version 0 means that no PDF row has been found yet, so rows of version 0 or below are never
  // chosen.
  struct {
    size_t group = 0;
    int64_t row = 0;
    int32_t version = 0;
  } best;
  for (size_t g = 0; g < file.rowGroups().size(); ++g) {
    IDRange b = idBounds(file, g);
    // A missing bound can't rule a group out, so such a group is scanned.
    if ((!b.lower.empty() && id < b.lower) || (!b.upper.empty() && id > b.upper)) {
      continue;
    }
    if (!pdf) {
      auto found = extractText(ctx, file, id, g);
      if (!found.ok() || !found->suffix.empty()) return found;
      continue;
    }
    auto scanned = scanGroup<pdfRef>(ctx, file, g, [&](int64_t row, const pdfRef& r) {
      // The scan never stops early, because a higher version may stand in a later row or group.
      // The strict comparison keeps the first of equal versions: from 1, 3, 3, 2 it takes the
      // second row.
      if (r.ID == id && r.Version > best.version) best = {g, row, r.Version};
      return false;
    });
    if (!scanned.ok()) return scanned.error();
  }
  if (!pdf || best.version == 0) return PaperExport{};
  // Only the winning row is loaded in full, after all groups have been scanned.
  auto row = rowAt<pdfRow>(file, best.group, best.row);
  if (!row.ok()) return row.error();
  if (row->ID != id || row->Version != best.version || hexsum(row->Content) != row->SHA ||
      !hasPdfSignature(row->Content)) {
    return Error::msg("paper failed its ID, PDF signature or SHA-256 check");
  }
  // The version is part of the suffix, so 0707.3139 in version 3 becomes 0707.3139v3.pdf.
  return PaperExport{std::move(row->Content), format("v%d.pdf", best.version)};
}

}  // namespace quillmere
