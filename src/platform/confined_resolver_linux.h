#pragma once
// How the Linux ConfinedDir resolves names beneath its directory: shared by
// confined_dir_linux.cpp and confined_resolver_linux.cpp, and by nothing else.
//
// Every name is first cleaned lexically; a cleaned name that is absolute or starts with ".."
// escapes and is refused before any system call. What remains is a list of plain components.
// All but the last are resolved to a directory handle beneath the root, either by the kernel
// (openat2 with RESOLVE_BENEATH, which refuses absolute links and climbs out during the
// lookup itself) or by our own walk, which holds a handle on each directory it passes and
// expands links itself. Every function returns 0 or an errno value; EXDEV means the name
// escapes.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace quillmere::confined {

// An owned descriptor, closed on destruction.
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

// The directory that holds a name's last component, and that component.
struct Parent {
  Fd owned;     // set when the directory is not the root itself
  int fd = -1;  // the directory handle to use
  std::string leaf;
};

// Resolves the directory part of name beneath root into p.
int resolveParent(int root, std::string_view name, Parent& p);

// Opens name beneath root with flags (O_NOFOLLOW and O_CLOEXEC added) and, for a new file,
// perm, without following a link at its last component.
int openLeaf(int root, std::string_view name, int flags, mode_t perm, Fd& out);

}  // namespace quillmere::confined
