#pragma once
// For tests: switches that make every ConfinedDir of the process act like a file system with
// fewer features than the one the test runs on, so the fallbacks taken there can be tested on
// any machine. Not to be changed while other threads use a ConfinedDir.

#include <string>
#include <string_view>

namespace quillmere {

// link fails with "operation not permitted", as on FAT and exFAT.
void refuseHardLinks(bool on);

// The rename that keeps an existing name (RENAME_NOREPLACE) is refused, as on NFS and on FUSE
// file systems without rename2.
void refuseRenameNoReplace(bool on);

// OpenFile::sync of every file opened under this name (as given to openFile) fails as a disk
// that could not write the data back reports it: EIO on Linux, ERROR_IO_DEVICE on Windows.
// The empty name ends it. Both systems' builds have it.
void failSyncOf(std::string name);
// For the platform layer's sync: whether failSyncOf names this file.
bool syncFailsFor(std::string_view name);

}  // namespace quillmere
