#pragma once
// The verify command: rereads every selected file and proves it against the catalog, trusting
// nothing recorded earlier.

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/records.h"
#include "base/result.h"

namespace quillmere {

// The pause between two running-total lines.
inline constexpr std::chrono::nanoseconds kVerifyReportInterval = std::chrono::seconds(5);

// Timing of verifyLocal; the program uses the defaults, tests shorten them.
struct VerifyPolicy {
  // A report line is due once strictly more than this has passed since the start or the last
  // report line (so a negative interval makes every file due).
  std::chrono::nanoseconds reportInterval = kVerifyReportInterval;
};

// Proves every file of selection.Files, in order, beneath <destination>/Library: the parent
// directories (safeDirs), the entry (inspect) and its size and digest (checkLocal).
// destination is an absolute path to an existing directory.
//
// Output: for each bad file "CHECK FAILED  <path>   <error>" on standard error, and the loop
// goes on; on standard output "  Verified <human bytes>  •  <n> / <total> files checked" when
// a report is due and after the last file, where the bytes count only files that passed; then
// "Every selected file matches the catalog." when none failed.
//
// Errors: archiveRoot's error unchanged, before any line (the not-found error when there is no
// Library folder); the cancellation error when ctx is cancelled before a file (no further
// line); "<n> files missing or damaged. Move damaged files aside and rerun fetch" when files
// failed. A file whose digest the cancellation interrupts is reported and counted as failed.
//
// Runs on the calling thread; takes no lock, never opens the journal, and writes, moves or
// removes nothing.
Error verifyLocal(const Context& ctx, const std::string& destination, const Selection& selection,
                  const VerifyPolicy& policy = {});

}  // namespace quillmere
