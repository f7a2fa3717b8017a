// Driver of the verify benchmark (see run.sh).
//   bench_verify_driver verify  <destination> <manifest>   verifyLocal over the manifest
//   bench_verify_driver stamp   <destination> <manifest>   writes a journal line per file
//   bench_verify_driver journal <destination> <manifest>   loads the journal and looks every
//                                                          file up as a rerun of fetch does
// The manifest has one "<path>\t<size>\t<sha256>" line per file, paths beneath Library.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/context.h"
#include "base/records.h"
#include "bench/support/bytes_read.h"
#include "library/journal.h"
#include "library/library.h"
#include "library/verify.h"
#include "support/held_selection.h"

using namespace quillmere;
using quillmere::bench::bytesRead;

namespace {

// Splits each line on tabs alone, so a path may hold spaces. The size must start with a number,
// since std::stoll throws otherwise and nothing here catches it. An empty manifest gives an empty
// selection.
test::HeldSelection readManifest(const std::string& path) {
  test::HeldSelection held;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    File f;
    std::string size;
    std::getline(fields, f.Path, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, f.SHA, '\t');
    f.Size = std::stoll(size);
    held.selection().Bytes += f.Size;
    held.addFile(std::move(f));
  }
  return held;
}

double millisSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

int fail(const Error& e) {
  std::fprintf(stderr, "bench_verify_driver: %s\n", e.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: bench_verify_driver verify|stamp|journal <destination> <manifest>\n");
    return 2;
  }
  std::string mode = argv[1];
  std::string destination = argv[2];
  const test::HeldSelection held = readManifest(argv[3]);
  const Selection& sel = held;
  Context ctx;
  // This mode returns before the library is opened below, and its result is the exit status alone:
  // 0 when verifyLocal succeeds, 1 otherwise.
  if (mode == "verify") return verifyLocal(ctx, destination, sel).ok() ? 0 : 1;

  Result<ConfinedDir> library = archiveRoot(destination, false);
  if (!library.ok()) return fail(library.error());
  if (mode == "stamp") {
    std::string lines;
    // The digest and size come from the manifest and only the modification time from the disk, so
    // no file content is hashed here. Lines gather in memory, so a missing file ends the run
    // before the old journal is touched.
    for (const File& f : sel.Files) {
      Result<std::optional<EntryInfo>> info = inspect(*library, f.Path);
      if (!info.ok() || !info->has_value()) return fail(Error::msg("missing " + f.Path));
      lines += encodeStamp(stamp{f.Path, f.SHA, f.Size, (*info)->modNanos});
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the return.
    std::ofstream(destination + "/Library/" + kJournalFile, std::ios::trunc) << lines;
    return 0;
  }
  if (mode != "journal") return fail(Error::msg("unknown mode " + mode));

  auto start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<journal>> j = openJournal(*library);
  if (!j.ok()) return fail(j.error());
  double loadMs = millisSince(start);
  // Reading /proc/self/io itself counts; two reads in a row measure that share.
  long long calibrate = bytesRead();
  long long readBefore = bytesRead();
  long long ownShare = readBefore - calibrate;
  start = std::chrono::steady_clock::now();
  size_t matched = 0;
  for (const File& f : sel.Files) {
    if (Error e = safeDirs(*library, f.Path, false)) return fail(e);
    Result<std::optional<EntryInfo>> info = inspect(*library, f.Path);
    if (!info.ok()) return fail(info.error());
    // An absent file is no error here: it leaves matched short of the selection, which the exit
    // status then reports.
    if (info->has_value() && (*j)->matches(**info, f)) ++matched;
  }
  double lookupMs = millisSince(start);
  // If the readings were 1000, 1100 and 1200, the own share is 100 and the lookups read 1200 -
  // 1100 - 100 = 0. Where bytesRead gives -1 each time, this is 0 too.
  long long readDuring = bytesRead() - readBefore - ownShare;
  std::printf(
      "journal: %zu stamps loaded in %.1f ms; %zu lookups (safeDirs, inspect, matches) "
      "in %.1f ms, %zu accepted; bytes read during the lookups: %lld\n",
      (*j)->size(), loadMs, sel.Files.size(), lookupMs, matched, readDuring);
  if (Error e = (*j)->close()) return fail(e);
  // Success needs every file accepted with no bytes read, so lookups that open and read file
  // contents fail the run even if all match.
  return matched == sel.Files.size() && readDuring == 0 ? 0 : 1;
}
