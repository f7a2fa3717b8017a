#include "library/library.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "platform/disk.h"
#include "platform/path.h"
#include "platform/random.h"

namespace quillmere {

namespace {

constexpr mode_t kDirBits = 0755;
// Exclusive creates of temporary names tried before giving up; a taken name is rare.
constexpr int kTemporaryAttempts = 4;

std::atomic<void (*)()> afterCreateHook{nullptr};

// Success when the existing regular file at name (described by info) holds exactly bytes;
// else "%s already exists and differs. Move it aside to preserve it". It is only read.
Error compareSaved(const ConfinedDir& library, std::string_view name, const EntryInfo& info,
                   std::string_view bytes) {
  if (info.size == static_cast<int64_t>(bytes.size())) {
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

// A name beside name that no other writer uses: random, so that two programs saving the same
// name never share one (and never remove or link each other's bytes), and taken by an
// exclusive create, which settles the rare clash.
std::string temporaryName(std::string_view name) {
  // Without a random source the clock still differs between runs, and the create settles
  // clashes.
  uint64_t r = systemRandom().value_or(0);
  r ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return format("%s.tmp-%x", name, r);
}

// Writes bytes under a new temporary name beside name (0644) and flushes them to stable
// storage; returns that name. A temporary that fails on the way is removed.
Result<std::string> writeTemporary(const ConfinedDir& library, std::string_view name,
                                   std::string_view bytes) {
  for (int attempt = 1;; ++attempt) {
    std::string temp = temporaryName(name);
    auto file = library.openFile(temp, OpenMode::kWriteCreateExclusive);
    if (!file.ok()) {
      if (isAlreadyExists(file.error()) && attempt < kTemporaryAttempts) continue;
      return file.error();
    }
    if (auto hook = afterCreateHook.load()) hook();
    Error e = file->write(bytes);
    if (e.ok()) e = file->sync();
    e = firstError(e, file->close());
    if (!e.ok()) return firstError(e, library.remove(temp));
    return temp;
  }
}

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
  if (present->has_value()) return compareSaved(library, name, **present, bytes);

  Result<std::string> temp = writeTemporary(library, name, bytes);
  if (!temp.ok()) return temp.error();
  // The final name appears only with every byte behind it on stable storage, so a crash at any
  // point leaves either no final name or a complete one; a temporary name left by a crash is
  // never read again.
  Error placed = library.link(*temp, name);
  if (placed.ok()) return library.remove(*temp);
  if (!isAlreadyExists(placed)) {
    // No hard links on this file system (FAT, exFAT): the rename never replaces either.
    placed = library.rename(*temp, name);
    if (placed.ok()) return {};
  }
  Error dropped = library.remove(*temp);
  if (!isAlreadyExists(placed)) return firstError(placed, dropped);
  // A file appeared at the name since the probe: it is judged like one found there.
  present = inspect(library, name);
  if (!present.ok()) return present.error();
  if (!present->has_value()) return firstError(placed, dropped);
  return firstError(compareSaved(library, name, **present, bytes), dropped);
}

void setSaveUniqueHookForTest(void (*afterCreate)()) { afterCreateHook.store(afterCreate); }

}  // namespace quillmere
