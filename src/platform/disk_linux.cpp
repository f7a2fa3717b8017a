#include "platform/disk.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include "base/format.h"
#include "platform/confined_dir.h"
#include "platform/syserror.h"

namespace quillmere {

namespace {
// statfs f_type of vfat and msdos mounts, which covers FAT12, FAT16 and FAT32. exFAT has a
// magic of its own (0x2011BAB0) and no 4 GiB limit.
constexpr int64_t kMsdosSuperMagic = 0x4d44;
}  // namespace

Result<int64_t> freeBytes(const std::string& path) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return sysError("statfs", path, errno);
  // f_bavail, not f_bfree: the blocks reserved for the superuser are not ours to plan with.
  unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(bytes > kMax ? kMax : bytes);
}

bool isSmallFilesOnlyMagic(int64_t fsType) { return fsType == kMsdosSuperMagic; }

bool smallFilesOnly(const std::string& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return false;
  return isSmallFilesOnlyMagic(static_cast<int64_t>(fs.f_type));
}

bool singleLink(const OpenFile& file) {
  struct stat st;
  return ::fstat(file.nativeHandle(), &st) == 0 && st.st_nlink == 1;
}

Error lock(const OpenFile& file) {
  // An open-file-description lock on byte 0: unlike a classic POSIX record lock it conflicts
  // with a second open of the same file in this process too, and unlike flock it stays a real
  // lock on NFS. It ends when the last descriptor of this open file is closed.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(file.nativeHandle(), F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return errorf(kLockFailed, sysError("lock", file.name(), errno));
  }
  return {};
}

}  // namespace quillmere
