#include "library/library.h"

#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "platform/disk.h"
#include "platform/process.h"

namespace quillmere {

namespace {
constexpr mode_t kDirBits = 0755;
}  // namespace

Result<ConfinedDir> archiveRoot(const std::string& destination, bool create) {
  // The handle on the destination is released on every way out by its destructor; it was
  // opened read-only, so its close result carries nothing.
  auto dest = ConfinedDir::open(destination);
  if (!dest.ok()) return dest.error();
  if (create) {
    Error made = dest->makeDir(kLibraryFolder, kDirBits);
    if (!made.ok() && !isAlreadyExists(made)) return made;
  }
  auto info = dest->lstat(kLibraryFolder);
  if (!info.ok()) return info.error();
  if (info->type != EntryType::kDirectory) return Error::msg("Library must be a real directory");
  return dest->openSub(kLibraryFolder);
}

Result<std::optional<EntryInfo>> inspect(const ConfinedDir& library, std::string_view path) {
  // Catalog paths use "/", which is already this system's separator.
  auto info = library.lstat(path);
  if (!info.ok()) {
    if (isNotFound(info.error())) return std::optional<EntryInfo>();
    return info.error();
  }
  if (!info->isRegular()) return errorf("unsafe or non-regular file at %s", path);
  return std::optional<EntryInfo>(*info);
}

Error safeDirs(const ConfinedDir& library, std::string_view path, bool create) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string prefix;
  // cleanPath writes this system's separator ("\" on Windows), which the messages show too.
  for (const std::string& part : split(cleanPath(path.substr(0, slash)), pathSeparator())) {
    if (part == ".") continue;
    if (!prefix.empty()) prefix += pathSeparator();
    prefix.append(part);
    auto info = library.lstat(prefix);
    if (!info.ok() && isNotFound(info.error())) {
      // Nothing beneath a missing directory can exist, so a check may stop here.
      if (!create) return {};
      Error made = library.makeDir(prefix, kDirBits);
      if (!made.ok() && !isAlreadyExists(made)) return made;
      info = library.lstat(prefix);
    }
    if (!info.ok()) return info.error();
    if (info->type != EntryType::kDirectory) return errorf("unsafe directory at %s", prefix);
  }
  return {};
}

Result<OpenFile> openRecord(const ConfinedDir& library, std::string_view name) {
  auto probe = inspect(library, name);
  if (!probe.ok()) return probe.error();
  auto file = library.openFile(name, OpenMode::kReadWriteCreateAppend);
  if (!file.ok()) return file.error();
  if (!singleLink(*file)) {
    // A second name for a record file could let whoever holds it rewrite our records.
    file->close().ignore();  // the link error is the one to report
    return errorf("unexpected links to %s", name);
  }
  return file;
}

Error saveUnique(const ConfinedDir& library, std::string_view name, std::string_view bytes) {
  auto present = inspect(library, name);
  if (!present.ok()) return present.error();
  if (present->has_value()) {
    if ((*present)->size == static_cast<int64_t>(bytes.size())) {
      auto file = library.openFile(name, OpenMode::kRead);
      if (!file.ok()) return file.error();
      // One byte more than expected shows a file that grew since the probe.
      std::vector<char> buf(bytes.size() + 1);
      auto got = file->readAt(0, buf);
      file->close().ignore();  // read-only: nothing to lose
      if (got.ok() && std::string_view(buf.data(), *got) == bytes) return {};
    }
    return errorf("%s already exists and differs. Move it aside to preserve it", name);
  }
  auto file = library.openFile(name, OpenMode::kWriteCreateExclusive);
  if (!file.ok()) return file.error();
  Error e = file->write(bytes);
  if (e.ok()) e = file->sync();
  return firstError(e, file->close());
}

}  // namespace quillmere
