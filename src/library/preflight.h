#pragma once
// The pre-flight check: how much of a selection the library still lacks and how much space the
// destination's drive offers. Touches metadata only; writes nothing.

#include <cstdint>
#include <string>

#include "base/records.h"
#include "base/result.h"

namespace quillmere {

struct Space {
  int64_t remaining = 0;  // selection bytes not yet held as final or partial files
  int64_t free = 0;       // bytes the drive offers to this user
};

// Errors: freeBytes' error; "this filesystem has a 4 GiB file limit. Choose an existing exFAT,
// APFS, NTFS or ext4 volume"; the library's messages; "%s has a different size. Move it aside
// first"; "oversized partial file for %s. Move it aside first".
Result<Space> preflight(const std::string& destination, const Selection& selection);

}  // namespace quillmere
