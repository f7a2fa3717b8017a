#pragma once
// The pre-flight check: how much of a selection the library still lacks and how much space the
// destination's drive offers. Touches metadata only; writes nothing.

#include <cstdint>
#include <string>

#include "base/records.h"
#include "base/result.h"
#include "base/saturate.h"
#include "platform/disk.h"

namespace quillmere {

struct Space {
  int64_t remaining = 0;  // selection bytes not yet held as final or partial files
  int64_t free = 0;       // bytes the drive offers to this user
};

// The two volume queries preflight asks; the defaults are the platform's. Tests put their own
// in place to stand for a drive they do not have.
struct VolumeQueries {
  Result<int64_t> (*freeBytes)(const std::string& path) = quillmere::freeBytes;
  bool (*smallFilesOnly)(const std::string& path) = quillmere::smallFilesOnly;
};

// Bytes that must stay free on the drive after a transfer (128 MiB).
inline constexpr int64_t kSpaceMargin = int64_t{1} << 27;

// True when free covers remaining plus kSpaceMargin (exactly equal passes). Computed without a
// sum that could wrap, so no remaining count, however large, slips past it.
inline bool leavesMargin(const Space& s) {
  return s.free >= s.remaining && saturatingSub(s.free, s.remaining) >= kSpaceMargin;
}

// Files of this size or more do not fit on FAT volumes.
inline constexpr int64_t kFatFileLimit = 4294967296;

// Remaining counts the selection's bytes less every present final file and, where the final
// file is absent, its present partial file. With no Library folder yet, remaining is the
// selection's total and nothing is created. Parent directories are walked once per call. The
// volume queries ask about Library when it is a real directory (it may be a mount point of
// another volume), else about the destination.
// Errors: freeBytes' error; "this filesystem has a 4 GiB file limit. Choose an existing exFAT,
// APFS, NTFS or ext4 volume" (tested before the library is opened); the library's messages;
// "%s has a different size. Move it aside first"; "oversized partial file for %s. Move it aside
// first" (catalog paths).
Result<Space> preflight(const std::string& destination, const Selection& selection,
                        const VolumeQueries& volume = {});

}  // namespace quillmere
