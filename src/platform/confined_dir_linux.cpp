// ConfinedDir on Linux.
//
// Every name is first cleaned lexically; a cleaned name that is absolute or starts with ".."
// escapes and is refused before any system call. What remains is a list of plain components.
// All but the last are resolved to a directory handle beneath the root, either by the kernel
// (openat2 with RESOLVE_BENEATH, which refuses absolute links and climbs out during the
// lookup itself) or by our own walk (see walkBeneath). The last component is then handled with
// an *at call on that directory handle that does not follow a link there (AT_SYMLINK_NOFOLLOW,
// O_NOFOLLOW, or calls that never follow), so no step of any operation can leave the root,
// even when entries are swapped for links while it runs.
#include "platform/confined_dir.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "platform/confined_resolver.h"
#include "platform/process.h"
#include "platform/syserror.h"

namespace quillmere {

namespace {

constexpr char kEscapeReason[] = "path escapes from parent";
// The kernel's own limit on links followed in one lookup; the walk keeps the same.
constexpr int kMaxLinks = 40;
// openat2 reports EAGAIN when a concurrent rename might have let ".." escape; it asks to retry.
constexpr int kResolveAttempts = 8;

std::atomic<bool> walkForced{false};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(-1); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

long rawOpenat2(int dirfd, const char* path, uint64_t flags, uint64_t mode, uint64_t resolve) {
  struct open_how how = {};
  how.flags = flags;
  how.mode = mode;
  how.resolve = resolve;
  return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

bool kernelHasOpenat2() {
  // ENOSYS on kernels before 5.6; some sandboxes answer unknown calls with EPERM instead.
  static const bool has = [] {
    long fd = rawOpenat2(AT_FDCWD, ".", O_PATH | O_CLOEXEC, 0, RESOLVE_BENEATH);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      return true;
    }
    return errno != ENOSYS && errno != EPERM;
  }();
  return has;
}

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
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

// The plain components of a cleaned relative name; false when the name escapes.
bool splitName(std::string_view name, std::vector<std::string>& parts) {
  std::string clean = cleanPath(name);
  if (clean[0] == '/' || clean == ".." || clean.starts_with("../")) return false;
  parts.clear();
  if (clean != ".") {
    for (size_t i = 0; i <= clean.size();) {
      size_t j = std::min(clean.find('/', i), clean.size());
      parts.emplace_back(clean.substr(i, j - i));
      i = j + 1;
    }
  }
  return true;
}

// Resolves dirs (plain components) beneath root by hand. Each step opens one component with
// O_PATH|O_NOFOLLOW relative to the handle of the step before, so a rename or a swapped link
// elsewhere cannot redirect it. A link is read and its target spliced in front of what
// remains; ".." pops the stack of handles we hold rather than asking the kernel for the
// parent, so it can never leave root. Returns 0 or an errno value (EXDEV: escape).
int walkBeneath(int root, const std::vector<std::string>& dirs, Fd& out) {
  std::vector<Fd> held;  // handles beneath root; the last one is the current directory
  std::deque<std::string> todo(dirs.begin(), dirs.end());
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (held.empty()) return EXDEV;
      held.pop_back();
      continue;
    }
    int at = held.empty() ? root : held.back().get();
    Fd next(::openat(at, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return errno;
    struct stat st;
    if (::fstat(next.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
      held.push_back(std::move(next));
      continue;
    }
    if (!S_ISLNK(st.st_mode)) return ENOTDIR;
    if (++links > kMaxLinks) return ELOOP;
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
    if (n < 0) return errno;
    // A target that changed size between fstat and readlinkat: retry this component.
    if (static_cast<size_t>(n) == target.size()) {
      --links;
      todo.push_front(std::move(part));
      continue;
    }
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return ENOENT;
    if (target[0] == '/') return EXDEV;
    std::vector<std::string> pieces;
    for (size_t i = 0; i <= target.size();) {
      size_t j = std::min(target.find('/', i), target.size());
      pieces.emplace_back(target.substr(i, j - i));
      i = j + 1;
    }
    todo.insert(todo.begin(), pieces.begin(), pieces.end());
  }
  out = held.empty() ? Fd(::fcntl(root, F_DUPFD_CLOEXEC, 0)) : std::move(held.back());
  return out.get() < 0 ? errno : 0;
}

int kernelBeneath(int root, const std::vector<std::string>& dirs, Fd& out) {
  std::string joined;
  for (const auto& d : dirs) joined.append(joined.empty() ? "" : "/").append(d);
  for (int attempt = 0; attempt < kResolveAttempts; ++attempt) {
    long fd = rawOpenat2(root, joined.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                         RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) {
      out = Fd(static_cast<int>(fd));
      return 0;
    }
    if (errno != EAGAIN && errno != EINTR) return errno;
  }
  return EAGAIN;
}

// The directory that holds a name's last component, and that component.
struct Parent {
  Fd owned;     // set when the directory is not the root itself
  int fd = -1;  // the directory handle to use
  std::string leaf;
};

// Returns 0 or an errno value; EXDEV means the name escapes.
int resolveParent(int root, std::string_view name, Parent& p) {
  std::vector<std::string> parts;
  if (name.empty()) return ENOENT;
  if (!splitName(name, parts)) return EXDEV;
  if (parts.empty()) {
    p.fd = root;
    p.leaf.assign(1, '.');  // the root itself
    return 0;
  }
  p.leaf = std::move(parts.back());
  parts.pop_back();
  if (parts.empty()) {
    p.fd = root;
    return 0;
  }
  int err = activeResolver() == Resolver::kKernel ? kernelBeneath(root, parts, p.owned)
                                                  : walkBeneath(root, parts, p.owned);
  p.fd = p.owned.get();
  return err;
}

Error resolveError(std::string_view op, std::string_view name, int err) {
  if (err == EXDEV) return Error::pathFailure(op, name, kEscapeReason);
  return sysError(op, name, err);
}

Error pairResolveError(std::string_view op, std::string_view from, std::string_view to, int err) {
  if (err == EXDEV) {
    std::string text;
    text.append(op).append(" ").append(from).append(" ").append(to).append(": ");
    return Error::msg(text + kEscapeReason);
  }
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

}  // namespace

Resolver activeResolver() {
  return !walkForced.load() && kernelHasOpenat2() ? Resolver::kKernel : Resolver::kWalk;
}

void forceWalkResolver(bool on) { walkForced.store(on); }

// ---- OpenFile ----

OpenFile::OpenFile(OpenFile&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)) { o.fd_ = -1; }

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    close().ignore();  // replacing a handle: the caller gave up on its close result
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    o.fd_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  close().ignore();  // callers that care about the close result call close() themselves
}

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
  if (::fsync(fd_) != 0) return sysError("sync", name_, errno);
  return {};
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

ConfinedDir::ConfinedDir(ConfinedDir&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
  o.fd_ = -1;
}

ConfinedDir& ConfinedDir::operator=(ConfinedDir&& o) noexcept {
  if (this != &o) {
    close().ignore();  // a read-only directory handle has nothing to lose on close
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

ConfinedDir::~ConfinedDir() {
  close().ignore();  // a read-only directory handle has nothing to lose on close
}

Result<ConfinedDir> ConfinedDir::open(const std::string& absolutePath) {
  int fd = ::open(absolutePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", absolutePath, errno);
  return ConfinedDir(fd, absolutePath);
}

Result<ConfinedDir> ConfinedDir::openSub(std::string_view name) const {
  Parent p;
  if (int err = resolveParent(fd_, name, p)) return resolveError("open", name, err);
  int fd = ::openat(p.fd, p.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sysError("open", name, errno);
  return ConfinedDir(fd, path_ + "/" + std::string(name));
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
  Parent p;
  if (int err = resolveParent(fd_, name, p)) return resolveError("open", name, err);
  ModeFlags m = flagsOf(mode);
  // O_NOFOLLOW: a link put in place after the caller's probe is refused, not followed.
  // O_NONBLOCK: a pipe put in place after the probe fails on first use instead of blocking
  // the open forever; for regular files Linux ignores the flag.
  int fd = ::openat(p.fd, p.leaf.c_str(),
                    m.flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, m.perm);
  if (fd < 0) return sysError("open", name, errno);
  return OpenFile(fd, std::string(name));
}

Error ConfinedDir::link(std::string_view existing, std::string_view newName) const {
  Parent from, to;
  if (int err = resolveParent(fd_, existing, from)) {
    return pairResolveError("link", existing, newName, err);
  }
  if (int err = resolveParent(fd_, newName, to)) {
    return pairResolveError("link", existing, newName, err);
  }
  // Flags 0: a link at the existing name is linked itself, never its target.
  if (::linkat(from.fd, from.leaf.c_str(), to.fd, to.leaf.c_str(), 0) != 0) {
    return sysPairError("link", existing, newName, errno);
  }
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
  if (::renameat(from.fd, from.leaf.c_str(), to.fd, to.leaf.c_str()) != 0) {
    return sysPairError("rename", oldName, newName, errno);
  }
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

Error ConfinedDir::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return sysError("close", path_, errno);
  return {};
}

}  // namespace quillmere
