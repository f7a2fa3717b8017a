#pragma once
// Volume and open-file queries of the platform layer.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmere {

class OpenFile;

// Bytes that an unprivileged writer may still write on the file system holding path.
Result<int64_t> freeBytes(const std::string& path);

// True exactly when path lies on FAT12/16/32 (not exFAT); false when the query fails.
bool smallFilesOnly(const std::string& path);
// The mapping from the file system's magic number (statfs f_type) to that answer; always
// false on Windows, which names its file systems instead.
bool isSmallFilesOnlyMagic(int64_t fsType);
// The mapping from the file system's name (GetVolumeInformationW) to that answer: exactly
// "FAT32" or "FAT", same case.
inline bool isSmallFilesOnlyName(std::string_view name) { return name == "FAT32" || name == "FAT"; }

// True when the open file has exactly one name; false when it has more or the query fails.
bool singleLink(const OpenFile& file);

// Takes the exclusive, non-waiting library lock on the open lock file; refused to any second
// holder, in this process or another, until the file is closed. Error: kLockFailed with the
// system's refusal.
Error lock(const OpenFile& file);
inline constexpr char kLockFailed[] =
    "cannot lock Library. Close other builders or check filesystem locking support (%w)";

}  // namespace quillmere
