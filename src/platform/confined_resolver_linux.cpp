// The resolver of the Linux ConfinedDir (see confined_resolver_linux.h): the kernel's
// beneath-resolution where openat2 exists, else a walk of our own with the same answers.
#include "platform/confined_resolver_linux.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <vector>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include "base/text.h"
#include "platform/confined_resolver.h"
#include "platform/path.h"

namespace quillmere {

namespace confined {

namespace {

// The kernel's own limit on links followed in one lookup; the walk keeps the same.
constexpr int kMaxLinks = 40;
// openat2 reports EAGAIN when a concurrent rename might have let ".." escape; it asks to retry.
constexpr int kResolveAttempts = 8;

std::atomic<bool> walkForced{false};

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

// The name cleaned lexically ("." for the root itself), or an errno value: ENOENT for an empty
// name, EINVAL for a NUL inside it, EXDEV for a name that escapes.
int cleanName(std::string_view name, std::string& clean) {
  if (name.empty()) return ENOENT;
  // The system calls would stop at a NUL and act on a shorter name than the one checked.
  if (name.find('\0') != std::string_view::npos) return EINVAL;
  clean = cleanPath(name);
  if (clean[0] == '/' || clean == ".." || clean.starts_with("../")) return EXDEV;
  return 0;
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
    // Link targets are at most PATH_MAX - 1 bytes; a full buffer cannot be a whole target.
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) == target.size()) return ENAMETOOLONG;
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return ENOENT;
    if (target[0] == '/') return EXDEV;
    std::vector<std::string> pieces = split(target, '/');
    todo.insert(todo.begin(), pieces.begin(), pieces.end());
  }
  out = held.empty() ? Fd(::fcntl(root, F_DUPFD_CLOEXEC, 0)) : std::move(held.back());
  return out.get() < 0 ? errno : 0;
}

// openat2 of a cleaned name beneath root. Returns 0 or an errno value (EXDEV: escape).
int kernelOpen(int root, const std::string& clean, int flags, mode_t perm, Fd& out) {
  uint64_t mode = (flags & O_CREAT) != 0 ? perm : 0;  // openat2 refuses a mode without O_CREAT
  for (int attempt = 0; attempt < kResolveAttempts; ++attempt) {
    long fd = rawOpenat2(root, clean.c_str(), static_cast<uint64_t>(flags), mode,
                         RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) {
      out = Fd(static_cast<int>(fd));
      return 0;
    }
    if (errno != EAGAIN && errno != EINTR) return errno;
  }
  return EAGAIN;
}

}  // namespace

int resolveParent(int root, std::string_view name, Parent& p) {
  std::string clean;
  if (int err = cleanName(name, clean)) return err;
  size_t slash = clean.rfind('/');
  p.fd = root;
  if (slash == std::string::npos) {
    p.leaf = std::move(clean);
    return 0;
  }
  p.leaf = clean.substr(slash + 1);
  clean.resize(slash);
  int err = activeResolver() == Resolver::kKernel
                ? kernelOpen(root, clean, O_PATH | O_DIRECTORY | O_CLOEXEC, 0, p.owned)
                : walkBeneath(root, split(clean, '/'), p.owned);
  p.fd = p.owned.get();
  return err;
}

// Opens name beneath root without following a link at its last component: with the kernel
// resolver one openat2 for the whole name, else the parent's walk and an openat of the leaf.
int openLeaf(int root, std::string_view name, int flags, mode_t perm, Fd& out) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (activeResolver() == Resolver::kKernel) {
    std::string clean;
    if (int err = cleanName(name, clean)) return err;
    return kernelOpen(root, clean, flags, perm, out);
  }
  Parent p;
  if (int err = resolveParent(root, name, p)) return err;
  out = Fd(::openat(p.fd, p.leaf.c_str(), flags, perm));
  return out.get() < 0 ? errno : 0;
}

}  // namespace confined

Resolver activeResolver() {
  return !confined::walkForced.load() && confined::kernelHasOpenat2() ? Resolver::kKernel
                                                                      : Resolver::kWalk;
}

void forceWalkResolver(bool on) { confined::walkForced.store(on); }

}  // namespace quillmere
