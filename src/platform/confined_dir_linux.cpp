// ConfinedDir on Linux.
//
// Each operation resolves the directory part of its name beneath the root (see
// confined_resolver_linux.h) and then handles the last component with an *at call on that
// directory handle that does not follow a link there (AT_SYMLINK_NOFOLLOW, O_NOFOLLOW, or
// calls that never follow), so no step of any operation can leave the root, even when entries
// are swapped for links while it runs. Opening a file or sub-directory with the kernel
// resolver is a single openat2 of the whole name with O_NOFOLLOW, which gives the same
// guarantee in one call.
#include "platform/confined_dir.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/confined_resolver_linux.h"
#include "platform/confined_testing.h"
#include "platform/syserror.h"

namespace quillmere {

namespace {

using confined::Fd;
using confined::openLeaf;
using confined::Parent;
using confined::resolveParent;

// Our stand-in errno for "no rename that keeps an existing file is possible here".
constexpr int kNoSafeRename = -1;
constexpr char kNoSafeRenameReason[] =
    "this file system can neither link nor rename without replacing";

std::atomic<bool> linksRefused{false};
std::atomic<bool> noReplaceRefused{false};

EntryType typeOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return EntryType::kRegular;
    case S_IFDIR: return EntryType::kDirectory;
    case S_IFLNK: return EntryType::kSymlink;
    case S_IFIFO: return EntryType::kNamedPipe;
    case S_IFSOCK: return EntryType::kSocket;
    case S_IFBLK: return EntryType::kDevice;
    case S_IFCHR: return EntryType::kCharDevice;
    default: return EntryType::kIrregular;
  }
}

EntryInfo infoOf(const struct stat& st) {
  EntryInfo info;
  info.type = typeOf(st.st_mode);
  info.size = st.st_size;
  info.modNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.changeNanos = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

Error resolveError(std::string_view op, std::string_view name, int err) {
  if (err == EXDEV) return Error::pathFailure(op, name, kEscapeReason);
  return sysError(op, name, err);
}

// "<op> <from> <to>: <reason>" as a plain message, for reasons that are not an errno.
Error pairMessage(std::string_view op, std::string_view from, std::string_view to,
                  std::string_view reason) {
  std::string text;
  text.append(op).append(" ").append(from).append(" ").append(to).append(": ").append(reason);
  return Error::msg(std::move(text));
}

Error pairResolveError(std::string_view op, std::string_view from, std::string_view to, int err) {
  if (err == EXDEV) return pairMessage(op, from, to, kEscapeReason);
  return sysPairError(op, from, to, err);
}

struct ModeFlags {
  int flags;
  mode_t perm;
};

ModeFlags flagsOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return {O_RDONLY, 0};
    case OpenMode::kWriteCreateExclusive: return {O_WRONLY | O_CREAT | O_EXCL, 0644};
    case OpenMode::kReadWriteCreateAppend: return {O_RDWR | O_CREAT | O_APPEND, 0600};
    case OpenMode::kReadWriteAppend: return {O_RDWR | O_APPEND, 0644};
    case OpenMode::kReadWriteCreateExclusiveAppend:
      return {O_RDWR | O_CREAT | O_EXCL | O_APPEND, 0644};
  }
  return {O_RDONLY, 0};
}

// Returns 0 or an errno value. Flags 0: a link at the existing name is linked itself, never
// its target.
int linkAt(const Parent& from, const Parent& to) {
  // EPERM is what FAT and exFAT answer, the file systems without hard links.
  if (linksRefused.load()) return EPERM;
  if (::linkat(from.fd, from.leaf.c_str(), to.fd, to.leaf.c_str(), 0) != 0) return errno;
  return 0;
}

// A rename that never replaces an entry at the new name, which would destroy a file that
// appeared there after the caller's probe. RENAME_NOREPLACE tests and renames in one step;
// where the file system refuses the flag (EINVAL from NFS and from FUSE servers without
// rename2), a hard link to the new name followed by removal of the old name refuses an existing
// new name the same way. Where links are refused too, nothing is renamed: a probe followed by a
// plain rename is exactly the race this closes. Returns 0, an errno value or kNoSafeRename.
int renameNoReplace(const Parent& from, const Parent& to) {
  if (!noReplaceRefused.load()) {
    if (::renameat2(from.fd, from.leaf.c_str(), to.fd, to.leaf.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL) return errno;
  }
  int err = linkAt(from, to);
  if (err == EEXIST || err == ENOENT) return err;
  if (err != 0) return kNoSafeRename;
  if (::unlinkat(from.fd, from.leaf.c_str(), 0) != 0) return errno;
  return 0;
}

}  // namespace

void refuseHardLinks(bool on) { linksRefused.store(on); }

void refuseRenameNoReplace(bool on) { noReplaceRefused.store(on); }

// ---- OpenFile ----

Result<size_t> OpenFile::read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    // An interrupt's signal can land during a read; that must not fail the operation.
    if (errno != EINTR) return sysError("read", name_, errno);
  }
}

Result<size_t> OpenFile::readAt(int64_t offset, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got,
                        static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", name_, errno);
    }
    got += static_cast<size_t>(n);
  }
  return got;
}

Error OpenFile::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", name_, errno);
    }
    if (n == 0) return Error::pathFailure("write", name_, "short write");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error OpenFile::seekStart() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) return sysError("seek", name_, errno);
  return {};
}

Result<EntryInfo> OpenFile::stat() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return sysError("stat", name_, errno);
  return infoOf(st);
}

Error OpenFile::sync() {
  if (syncFailsFor(name_)) return sysError("sync", name_, EIO);
  if (::fsync(fd_) != 0) return sysError("sync", name_, errno);
  return {};
}

void OpenFile::startWriteBack() {
  // Only queues the write-back: a failure here stays recorded against the file, and the
  // fsync that follows reports it.
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Error OpenFile::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // No retry on EINTR: Linux has released the descriptor either way.
  if (::close(fd) != 0) return sysError("close", name_, errno);
  return {};
}

// ---- ConfinedDir ----

Result<ConfinedDir> ConfinedDir::open(const std::string& absolutePath) {
  int fd = ::open(absolutePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", absolutePath, errno);
  return ConfinedDir(fd, absolutePath);
}

Result<ConfinedDir> ConfinedDir::openSub(std::string_view name) const {
  Fd fd;
  if (int err = openLeaf(fd_, name, O_RDONLY | O_DIRECTORY, 0, fd)) {
    return resolveError("open", name, err);
  }
  return ConfinedDir(fd.release(), path_ + "/" + std::string(name));
}

Error ConfinedDir::makeDir(std::string_view name, mode_t perm) const {
  Parent p;
  if (int err = resolveParent(fd_, name, p)) return resolveError("mkdir", name, err);
  if (::mkdirat(p.fd, p.leaf.c_str(), perm) != 0) return sysError("mkdir", name, errno);
  return {};
}

Result<EntryInfo> ConfinedDir::lstat(std::string_view name) const {
  Parent p;
  if (int err = resolveParent(fd_, name, p)) return resolveError("lstat", name, err);
  struct stat st;
  if (::fstatat(p.fd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return sysError("lstat", name, errno);
  }
  return infoOf(st);
}

Result<OpenFile> ConfinedDir::openFile(std::string_view name, OpenMode mode) const {
  ModeFlags m = flagsOf(mode);
  // No link is followed at the name: one put in place after the caller's probe is refused.
  // O_NONBLOCK: a pipe put in place after the probe fails on first use instead of blocking
  // the open forever; for regular files Linux ignores the flag.
  Fd fd;
  if (int err = openLeaf(fd_, name, m.flags | O_NONBLOCK | O_NOCTTY, m.perm, fd)) {
    return resolveError("open", name, err);
  }
  return OpenFile(fd.release(), std::string(name));
}

Error ConfinedDir::link(std::string_view existing, std::string_view newName) const {
  Parent from, to;
  if (int err = resolveParent(fd_, existing, from)) {
    return pairResolveError("link", existing, newName, err);
  }
  if (int err = resolveParent(fd_, newName, to)) {
    return pairResolveError("link", existing, newName, err);
  }
  if (int err = linkAt(from, to)) return sysPairError("link", existing, newName, err);
  return {};
}

Error ConfinedDir::rename(std::string_view oldName, std::string_view newName) const {
  Parent from, to;
  if (int err = resolveParent(fd_, oldName, from)) {
    return pairResolveError("rename", oldName, newName, err);
  }
  if (int err = resolveParent(fd_, newName, to)) {
    return pairResolveError("rename", oldName, newName, err);
  }
  int err = renameNoReplace(from, to);
  if (err == kNoSafeRename) return pairMessage("rename", oldName, newName, kNoSafeRenameReason);
  if (err != 0) return sysPairError("rename", oldName, newName, err);
  return {};
}

Error ConfinedDir::remove(std::string_view name) const {
  Parent p;
  if (int err = resolveParent(fd_, name, p)) return resolveError("remove", name, err);
  if (::unlinkat(p.fd, p.leaf.c_str(), 0) == 0) return {};
  // unlink refuses directories with EISDIR; remove takes an empty directory too.
  if (errno == EISDIR && ::unlinkat(p.fd, p.leaf.c_str(), AT_REMOVEDIR) == 0) return {};
  return sysError("remove", name, errno);
}

// Linux lets no other program refuse an operation on a name that it holds open, so the names
// serve as well as the descriptor would.
Error ConfinedDir::linkOpen(const OpenFile&, std::string_view name,
                            std::string_view newName) const {
  return link(name, newName);
}

Error ConfinedDir::renameOpen(const OpenFile&, std::string_view name,
                              std::string_view newName) const {
  return rename(name, newName);
}

Error ConfinedDir::removeOpen(const OpenFile&, std::string_view name) const { return remove(name); }

Error ConfinedDir::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return sysError("close", path_, errno);
  return {};
}

}  // namespace quillmere
