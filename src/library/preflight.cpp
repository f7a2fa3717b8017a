#include "library/preflight.h"

#include <string_view>
#include <unordered_set>

#include "base/format.h"
#include "library/library.h"
#include "platform/path.h"

namespace quillmere {

namespace {

// The folder whose volume receives the files: Library when it is a real directory, since it
// may be the mount point of another (smaller, or FAT) volume than the destination's; else the
// destination, where Library will be made.
std::string receivingFolder(const std::string& destination) {
  auto dest = ConfinedDir::open(destination);
  if (!dest.ok()) return destination;
  auto info = dest->lstat(kLibraryFolder);
  if (!info.ok() || info->type != EntryType::kDirectory) return destination;
  return joinPath(destination, kLibraryFolder);
}

}  // namespace

Result<Space> preflight(const std::string& destination, const Selection& selection,
                        const VolumeQueries& volume) {
  const std::string folder = receivingFolder(destination);
  auto free = volume.freeBytes(folder);
  if (!free.ok()) return free.error();
  if (volume.smallFilesOnly(folder)) {
    for (const File& f : selection.Files) {
      if (f.Size >= kFatFileLimit) {
        return Error::msg(
            "this filesystem has a 4 GiB file limit. Choose an existing exFAT, APFS, NTFS or ext4 "
            "volume");
      }
    }
  }
  auto library = archiveRoot(destination, false);
  if (!library.ok()) {
    if (isNotFound(library.error())) return Space{selection.Bytes, *free};
    return library.error();
  }

  Space space{selection.Bytes, *free};
  // Thousands of files share a few hundred directories: each is walked once per call.
  std::unordered_set<std::string_view> proved;
  for (const File& f : selection.Files) {
    std::string_view path = f.Path;
    size_t slash = path.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? "." : path.substr(0, slash);
    if (!proved.contains(dir)) {
      if (Error e = safeDirs(*library, path, false)) return e;
      proved.insert(dir);
    }
    auto final = inspect(*library, path);
    if (!final.ok()) return final.error();
    if (final->has_value()) {
      if ((*final)->size != f.Size)
        return errorf("%s has a different size. Move it aside first", path);
      space.remaining -= (*final)->size;
      continue;
    }
    auto part = inspect(*library, f.Path + ".part");
    if (!part.ok()) return part.error();
    if (part->has_value()) {
      if ((*part)->size > f.Size) {
        return errorf("oversized partial file for %s. Move it aside first", path);
      }
      space.remaining -= (*part)->size;
    }
  }
  return space;
}

}  // namespace quillmere
