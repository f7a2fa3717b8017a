#include "library/verify.h"

#include <cstdint>

#include "base/console.h"
#include "base/format.h"
#include "base/text.h"
#include "library/digest.h"
#include "library/library.h"

namespace quillmere {

namespace {

Error proveFile(const Context& ctx, const ConfinedDir& library, const File& file) {
  if (Error e = safeDirs(library, file.Path, false)) return e;
  Result<std::optional<EntryInfo>> entry = inspect(library, file.Path);
  if (!entry.ok()) return entry.error();
  // A missing file passes inspect and fails at checkLocal's open with the not-found error.
  return checkLocal(ctx, library, file);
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
  for (const File& file : selection.Files) {
    if (ctx.canceled()) return ctx.err();
    if (Error e = proveFile(ctx, *library, file)) {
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
