// writeGuide for a selection the size of the whole catalog (111 collections, 8,736 files),
// against its peer: writing the same three texts with a plain fwrite loop and fsync, in the
// same folder and the same run.
//   guide_bench [folder]        time both (default folder: the system's temporary folder)
//   guide_bench --page <file>   write the start page of that selection, for keystroke.mjs

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/version.h"
#include "guide/guide.h"
#include "guide/page.h"
#include "guide/synthetic_catalog.h"
#include "library/library.h"

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

// Builds one selection in memory and keeps its two lists and page as strings, which serve as the
// peer's input; the lists are also the reference for a later check. Every round has its own
// folder, where a first writeGuide, a second one and the plain writer are timed in that order, so
// the second call meets what the first one saved. A separate loop then times list building and
// page rendering alone, with no files involved. Each series is reduced to its median before
// printing.
double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Works on its own copy because sorting reorders the samples. The vector must not be empty. With
// 15 samples the index is 15 / 2 = 7, the true middle; an even count would give the upper of the
// two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool writeWithFwrite(const fs::path& dir, const std::string& name, const std::string& bytes) {
  // The x makes fopen fail when the file exists, so a timed write is one that creates its file.
  FILE* f = std::fopen((dir / name).c_str(), "wx");
  if (!f) return false;
  // fflush has to come before fsync, which can only push out what stdio has already handed to the
  // kernel.
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
            ::fsync(fileno(f)) == 0;
  // fclose stands first so that the stream is closed even after a failed write.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  Catalog catalog;
  catalog.Edition = "2026.12";
  catalog.Hash = std::string(64, '5');
  const test::HeldSelection held = test::syntheticSelection(111, 8736, 2049);
  const Selection& selection = held;
  const std::string sums = buildSumList(selection), csv = buildCsvList(selection);
  // The identifier depends on the SHA-256 list and is part of both list names given to the page,
  // so the lists are built first and the page last.
  const std::string id = *guideIdentifier(catalog.Hash, kProgramVersion, sums);
  Result<std::string> page =
      renderGuidePage(catalog, selection, "files-" + id + ".csv", "SHA256-" + id + ".txt");
  if (!page.ok()) {
    std::fprintf(stderr, "%s\n", page.error().text().c_str());
    return 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--page") {
    FILE* f = std::fopen(argv[2], "w");
    bool ok = f && std::fwrite(page->data(), 1, page->size(), f) == page->size();
    // fclose runs before ok is looked at, so a short write still closes the file; a failed fopen
    // skips it.
    return f && std::fclose(f) == 0 && ok ? 0 : 1;
  }

  const fs::path base = fs::path(argc > 1 ? argv[1] : fs::temp_directory_path().string()) /
                        ("quillmere-guide-bench-" + std::to_string(::getpid()));
  constexpr int kRounds = 15;
  std::vector<double> guide, rerun, peer;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path dest = base / std::to_string(round);
    // Made before the clock starts, so creating folders is not in the peer's time.
    fs::create_directories(dest / "peer");
    Result<ConfinedDir> lib = archiveRoot(dest.string(), true);
    if (!lib.ok()) {
      std::fprintf(stderr, "%s\n", lib.error().text().c_str());
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    Result<std::string> name = writeGuide(catalog, *lib, selection);
    guide.push_back(millisSince(start));
    start = std::chrono::steady_clock::now();
    Result<std::string> again = writeGuide(catalog, *lib, selection);
    rerun.push_back(millisSince(start));
    // Checked after both clocks have stopped, which keeps this out of the two figures.
    if (!name.ok() || !again.ok()) {
      std::fprintf(stderr, "writeGuide failed\n");
      return 1;
    }
    start = std::chrono::steady_clock::now();
    bool ok = writeWithFwrite(dest / "peer", "SHA256-" + id + ".txt", sums) &&
              writeWithFwrite(dest / "peer", "files-" + id + ".csv", csv) &&
              writeWithFwrite(dest / "peer", "START.html", *page);
    peer.push_back(millisSince(start));
    if (!ok) {
      std::fprintf(stderr, "fwrite peer failed\n");
      return 1;
    }
  }
  fs::remove_all(base);

  std::vector<double> build, render;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    const std::string builtSums = buildSumList(selection), builtCsv = buildCsvList(selection);
    build.push_back(millisSince(start));
    start = std::chrono::steady_clock::now();
    // The names differ from those in the first page, so this result is checked for success only,
    // not compared with it.
    Result<std::string> rendered = renderGuidePage(catalog, selection, "a.csv", "b.txt");
    render.push_back(millisSince(start));
    if (builtSums != sums || builtCsv != csv || !rendered.ok()) return 1;
  }

  std::printf(
      "selection: %zu collections, %zu files; CSV %.2f MB, SHA-256 list %.2f MB, page %.2f MB\n",
      selection.Groups.size(), selection.Files.size(), static_cast<double>(csv.size()) / 1e6,
      static_cast<double>(sums.size()) / 1e6, static_cast<double>(page->size()) / 1e6);
  // parent_path works on the path's text alone, so it is still valid after base was removed.
  std::printf("folder: %s (median of %d rounds)\n", base.parent_path().c_str(), kRounds);
  std::printf("writeGuide, first run (build, render, save 3 files with fsync): %8.2f ms\n",
              median(guide));
  std::printf("writeGuide, identical rerun (build, render, compare):           %8.2f ms\n",
              median(rerun));
  std::printf("  of which building the two lists:                             %8.2f ms\n",
              median(build));
  std::printf("  of which rendering the page:                                  %8.2f ms\n",
              median(render));
  std::printf("peer: fwrite + fsync of the same 3 texts:                       %8.2f ms\n",
              median(peer));
  std::printf("ratio writeGuide / peer: %.2f\n", median(guide) / median(peer));
  return 0;
}
