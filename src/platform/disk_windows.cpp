#include "platform/disk.h"

#include <cstdint>
#include <limits>

#include "base/format.h"
#include "platform/confined_dir.h"
#include "platform/sys/text_windows.h"
#include "platform/syserror.h"

namespace quillmere {

namespace {

// The units GetVolumePathNameW and GetVolumeInformationW are given for the volume root and
// the file system's name.
constexpr DWORD kVolumePathUnits = 1024;
constexpr DWORD kFsNameUnits = 64;

HANDLE handleOf(const OpenFile& file) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): OpenFile keeps its HANDLE as an int
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file.nativeHandle()));
}

}  // namespace

Result<int64_t> freeBytes(const std::string& path) {
  auto failed = [&](int code) { return sysError("GetDiskFreeSpaceExW", path, code); };
  std::optional<std::wstring> wide = toUtf16(path);
  if (!wide) return failed(ERROR_NO_UNICODE_TRANSLATION);
  // Any folder of the volume will do, but a share's root (\\server\share) only with a final
  // backslash, which every other folder takes as well.
  if (!wide->empty() && wide->back() != L'\\') *wide += L'\\';
  // The bytes available to this user, which honours per-user quotas; the totals are not asked.
  ULARGE_INTEGER avail{};
  if (!::GetDiskFreeSpaceExW(wide->c_str(), &avail, nullptr, nullptr)) {
    return failed(static_cast<int>(::GetLastError()));
  }
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(avail.QuadPart > kMax ? kMax : avail.QuadPart);
}

bool isSmallFilesOnlyMagic(int64_t) { return false; }  // Windows names its file systems instead

bool smallFilesOnly(const std::string& path) {
  std::optional<std::wstring> wide = toUtf16(path);
  if (!wide) return false;
  wchar_t root[kVolumePathUnits];
  if (!::GetVolumePathNameW(wide->c_str(), root, kVolumePathUnits)) return false;
  wchar_t fsName[kFsNameUnits];
  if (!::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fsName, kFsNameUnits)) {
    return false;
  }
  std::optional<std::string> name = toUtf8(fsName);
  return name && isSmallFilesOnlyName(*name);
}

bool singleLink(const OpenFile& file) {
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileInformationByHandle(handleOf(file), &info) != 0 && info.nNumberOfLinks == 1;
}

Error lock(const OpenFile& file) {
  // Byte 0, exclusively, without waiting. The lock ends when the handle is closed.
  OVERLAPPED overlapped = {};
  if (!::LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &overlapped)) {
    return errorf(kLockFailed, sysError("lock", file.name(), static_cast<int>(::GetLastError())));
  }
  return {};
}

}  // namespace quillmere
