#pragma once
// For tests: switches that make every ConfinedDir of the process act like a file system with
// fewer features than the one the test runs on, so the fallbacks taken there can be tested on
// any machine. Not to be changed while other threads use a ConfinedDir.

namespace quillmere {

// link fails with "operation not permitted", as on FAT and exFAT.
void refuseHardLinks(bool on);

// The rename that keeps an existing name (RENAME_NOREPLACE) is refused, as on NFS and on FUSE
// file systems without rename2.
void refuseRenameNoReplace(bool on);

}  // namespace quillmere
