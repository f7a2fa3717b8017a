#pragma once
// The fetch run: prepares the library for writing, brings every selected file to its proved
// final place with concurrent workers, reports progress and ends with a summary.

#include <string>

#include "base/context.h"
#include "base/records.h"
#include "base/result.h"
#include "transfer/client.h"

namespace quillmere {

// Runs the download of selection into <destination>/Library with jobs workers (1 to 6).
// Preparation, in order, each error returned at once: the library (created when missing), its
// lock file and the exclusive lock (a second run on the same library is refused at once), the
// pre-flight check again (free space must still cover what remains plus 128 MiB), the journal
// and the guide files; then "\nOffline guide   %s\n\n" is printed. Files are handed to the
// workers in selection order, one at a time, each only when a worker takes it. Standard output
// gets completion lines "  [%d/%d]  %s  %s\n" (new or locally proved files that are large or
// among the first eleven, and every 250th), a progress line every 5 s and the summary
// "\n%d of %d ready. %d reused from the verification log. %s received.\n"; standard error gets
// "FAILED  %s   %v\n" per failed file. A failure that carries a path error (a full disk, for
// one) stops the whole run.
//
// Returns success after printing "Ready. Open Library/%s and run verify to reread the files
// from disk.\n" when every file is ready; "paused. Run the same command again to resume" when
// root was cancelled (an interrupt); "%d failures. Check the messages above and rerun fetch to
// resume" otherwise; or the preparation's error: archiveRoot's, openRecord's, lock's,
// preflight's, "free space changed. Check the drive and try again", openJournal's or
// writeGuide's. Everything acquired is released on every way out, in reverse order.
Error fetch(const Context& root, const Catalog& catalog, const std::string& destination, int jobs,
            const Selection& selection);

// The same with other durations (tests).
Error fetch(const Context& root, const Catalog& catalog, const std::string& destination, int jobs,
            const Selection& selection, const Policy& policy);

}  // namespace quillmere
