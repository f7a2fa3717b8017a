#include "library/verify.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/console.h"
#include "base/format.h"
#include "base/text.h"
#include "library/digest.h"
#include "library/library.h"

namespace quillmere {

namespace {

// The full proof of one file from the library's root: its parent directories, the entry, then
// size and digest. Its errors name the catalog path.
Error proveFile(const Context& ctx, const ConfinedDir& library, const File& file) {
  if (Error e = safeDirs(library, file.Path, false)) return e;
  Result<std::optional<EntryInfo>> entry = inspect(library, file.Path);
  if (!entry.ok()) return entry.error();
  // A missing file passes inspect and fails at checkLocal's open with the not-found error.
  return checkLocal(ctx, library, file);
}

// The folders of the files being checked, held open while files in them come up again: the
// selection lists a folder's files together, or interleaves a few folders. Proving a path
// from the root costs a look-up, a stat and a close for each parent directory and a look-up of
// the whole path for each probe and open; in a held folder the probe and the open look up one
// name each.
class HeldFolders {
 public:
  // The handle on the folder of path, after safeDirs proved it; nullptr when path has no
  // folder or it cannot be proved or opened (the full proof then reports why).
  const ConfinedDir* of(const ConfinedDir& library, std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return nullptr;
    std::string dir(path.substr(0, slash));
    auto found = held_.find(dir);
    if (found != held_.end()) return found->second ? &*found->second : nullptr;
    // Directory handles are descriptors; a bounded number keeps far below the process limit.
    if (held_.size() >= kMaxHeld) held_.clear();
    std::optional<ConfinedDir>& slot = held_[std::move(dir)];
    if (safeDirs(library, path, false).ok()) {
      Result<ConfinedDir> opened = library.openSub(path.substr(0, slash));
      if (opened.ok()) slot = std::move(*opened);
    }
    return slot ? &*slot : nullptr;
  }

 private:
  static constexpr size_t kMaxHeld = 64;
  // Read-only handles, so their close carries nothing.
  std::unordered_map<std::string, std::optional<ConfinedDir>> held_;
};

// Proves file through its held folder. Where the probe or the open there fails, nothing has
// been read yet and the full proof from the root runs instead, so that its error, naming the
// catalog path, is what is reported; the open file's own errors name the catalog path too.
Error proveFile(const Context& ctx, const ConfinedDir& library, HeldFolders& held,
                const File& file) {
  const ConfinedDir* folder = held.of(library, file.Path);
  if (folder == nullptr) return proveFile(ctx, library, file);
  std::string_view leaf = std::string_view(file.Path).substr(file.Path.rfind('/') + 1);
  Result<std::optional<EntryInfo>> entry = inspect(*folder, leaf);
  if (!entry.ok() || !entry->has_value()) return proveFile(ctx, library, file);
  Result<OpenFile> opened = folder->openFile(leaf, OpenMode::kRead);
  if (!opened.ok()) return proveFile(ctx, library, file);
  opened->setName(file.Path);
  return checkOpened(ctx, *opened, file);
}

}  // namespace

Error verifyLocal(const Context& ctx, const std::string& destination, const Selection& selection,
                  const VerifyPolicy& policy) {
  Result<ConfinedDir> library = archiveRoot(destination, false);
  if (!library.ok()) return library.error();
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastReport = Clock::now();
  int64_t checked = 0;
  int64_t failed = 0;
  int64_t verifiedBytes = 0;
  const int64_t total = static_cast<int64_t>(selection.Files.size());
  HeldFolders held;
  for (const File& file : selection.Files) {
    if (ctx.canceled()) return ctx.err();
    if (Error e = proveFile(ctx, *library, held, file)) {
      writeErr(format("CHECK FAILED  %s   %v\n", file.Path, e));
      ++failed;
    } else {
      verifiedBytes += file.Size;
    }
    ++checked;
    Clock::time_point now = Clock::now();
    if (now - lastReport > policy.reportInterval || checked == total) {
      writeOut(format("  Verified %s  \u2022  %d / %d files checked\n", human(verifiedBytes),
                      checked, total));
      lastReport = now;
    }
  }
  if (failed == 0) {
    writeOut("Every selected file matches the catalog.\n");
    return {};
  }
  return errorf("%d files missing or damaged. Move damaged files aside and rerun fetch", failed);
}

}  // namespace quillmere
