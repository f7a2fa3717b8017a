/*
 * Gives tests the Linux side of a small system layer: fixtures such as links, FIFOs and mounts,
 * file times, raw handles, and facts about the running process. A helper that may lack support
 * answers false or -1 and leaves the decision to its caller, while those with an EXPECT or
 * ADD_FAILURE inside fail the running test and still return. Environment changes act on the whole
 * process, so a later test in it sees what an earlier one left.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/confined_resolver.h"
#include "platform/confined_testing.h"
#include "support/system.h"

namespace quillmere::test {

namespace fs = std::filesystem;

void skipUnmade(const Unmade& unmade) {
  if (unmade.empty()) return;
  std::string names;
  for (const std::string& n : unmade) names += " " + n;
  // GTEST_SKIP returns from this function only; the calling test runs on unless it checks
  // IsSkipped() or made the call in SetUp.
  GTEST_SKIP() << "this system did not make the fixtures of:" << names;
}

bool refuseHardLinks(bool on) {
  // The qualified name reaches the function of the outer namespace; without it this one would call
  // itself.
  quillmere::refuseHardLinks(on);
  return true;
}

std::vector<std::string> confinementModes() { return {"Kernel", "Walk"}; }

bool useConfinementMode(const std::string& mode) {
  forceWalkResolver(mode == "Walk");
  // An empty mode passes with whatever resolver is active; otherwise the request counts only if
  // the platform layer reports that it took effect, so "Kernel" gives false where the walk is used
  // instead.
  return mode.empty() || activeResolver() == (mode == "Walk" ? Resolver::kWalk : Resolver::kKernel);
}

bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool makeFileLink(const std::string& target, const std::string& at) {
  return ::symlink(target.c_str(), at.c_str()) == 0;
}

// Linux links do not record whether they lead to a file or a folder, so this is the same call as
// for files.
bool makeDirLink(const std::string& target, const std::string& at) {
  return ::symlink(target.c_str(), at.c_str()) == 0;
}

bool makeJunction(const std::string&, const std::string&) { return false; }

bool mountSmallVolume(const std::string& path, std::string& why, int mib) {
  std::string size = "size=" + std::to_string(mib) + "m";
  if (::mount("tmpfs", path.c_str(), "tmpfs", 0, size.c_str()) == 0) return true;
  why = std::string("mounting a tmpfs is not permitted here (needs CAP_SYS_ADMIN): ") +
        std::strerror(errno);
  return false;
}

void unmountVolume(const std::string& path) { ::umount2(path.c_str(), MNT_DETACH); }

int64_t modNanos(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // 2 s and 5 ns give 2000000005. lstat reads a link's own time, which is also the one setModNanos
  // sets.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool setModNanos(const std::string& path, int64_t nanos) {
  const timespec times[2] = {{0, UTIME_OMIT}, {nanos / 1000000000, nanos % 1000000000}};
  bool ok = ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  EXPECT_TRUE(ok) << "cannot set the time of " << path;
  return ok;
}

std::string entryFacts(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
         std::to_string(modNanos(path));
}

OpenFile openDirect(const std::string& path, DirectOpen how) {
  int flags = O_RDONLY;
  std::string at = path;
  if (how == DirectOpen::kReadWriteAppend) flags = O_RDWR | O_APPEND;
  if (how == DirectOpen::kNullDevice) {
    flags = O_RDWR | O_APPEND;
    at = "/dev/null";
  }
  int fd = ::open(at.c_str(), flags | O_CLOEXEC);
  EXPECT_GE(fd, 0) << at;
  return OpenFile(fd, path);
}

int64_t seekFile(const OpenFile& f, int64_t offset, bool fromEnd) {
  return ::lseek(f.nativeHandle(), offset, fromEnd ? SEEK_END : SEEK_SET);
}

int64_t positionOf(const OpenFile& f) { return ::lseek(f.nativeHandle(), 0, SEEK_CUR); }

bool canSeeOpenFiles() { return true; }

int64_t openPosition(const std::string& path) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    // The link's text must equal path exactly, so path has to be absolute and free of links; the
    // first match wins.
    if (fs::read_symlink(fd.path(), ec) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string key;
    int64_t pos = -1;
    if (info >> key >> pos && key == "pos:") return pos;
  }
  return -1;
}

int openHandleCount() {
  std::error_code ec;
  int n = 0;
  // The count includes the descriptor this iteration itself holds, so only differences between two
  // calls mean something.
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? -1 : n;
}

int64_t peakMemoryKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB already; it is a high-water mark and never falls.
  return usage.ru_maxrss;
}

Pipe makePipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return Pipe{fds[0], fds[1]};
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A pipe may take only part of the bytes, so what was written is cut off the front and the
    // rest tried again.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void closeDescriptor(int fd) { ::close(fd); }

std::string nativeName(std::string_view name) { return std::string(name); }

SilentListener::SilentListener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socket_ = fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in addr lets the kernel choose a free one, which getsockname then reads back. Nothing
  // here accepts, so a client can connect through the backlog and then waits for an answer.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

std::string tlsRefusal(TlsRefusal what, std::string_view host) {
  switch (what) {
    case TlsRefusal::kUnknownIssuer:
      return "SSL certificate problem: unable to get local issuer certificate";
    case TlsRefusal::kExpired: return "SSL certificate problem: certificate has expired";
    case TlsRefusal::kWrongName:
      return "SSL: no alternative certificate subject name matches target host name '" +
             std::string(host) + "'";
  }
  return {};
}

void setEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

// SIGKILL cannot be caught and runs no destructors or exit handlers, so the process stops as in a
// crash.
void killNow() {
  ::raise(SIGKILL);
  ::_exit(137);
}

bool killedNow(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

int sysCode(SysFailure what) {
  switch (what) {
    case SysFailure::kWriteReadOnly: return EBADF;
    case SysFailure::kSyncNullDevice: return EINVAL;
    case SysFailure::kReadDirectory: return EISDIR;
    case SysFailure::kNotFound: return ENOENT;
    case SysFailure::kNotADirectory: return ENOTDIR;
    case SysFailure::kExists: return EEXIST;
    case SysFailure::kSyncFails: return EIO;
    case SysFailure::kLockHeld: return EAGAIN;
    case SysFailure::kDiskFull: return ENOSPC;
  }
  return 0;
}

}  // namespace quillmere::test
