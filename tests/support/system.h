#pragma once
// The system calls tests make for their fixtures, behind one header with a Linux and a Windows
// form, as src/platform does for the program. Where a system cannot make a fixture (a FIFO on
// Windows, a link under Wine) the maker returns false and the test skips with the reason.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/confined_dir.h"
#include "platform/syserror.h"

namespace quillmere::test {

// The fixtures of a table test that this system did not make. Their rows are left out, and
// skipUnmade then ends the test as skipped with their names, after the other rows ran (a
// failure among those still fails it). Nothing happens when every fixture was made.
using Unmade = std::set<std::string>;
void skipUnmade(const Unmade& unmade);

// Makes every ConfinedDir refuse hard links, as FAT does (see platform/confined_testing.h).
// False where the platform layer has no such switch (Windows), so nothing was changed.
bool refuseHardLinks(bool on);

// The ways the platform layer resolves names beneath a ConfinedDir; the tests of its behaviour
// run under each. Linux: "Kernel" (openat2) and "Walk" (one element at a time); Windows:
// "System". useConfinementMode makes every ConfinedDir of the process use one ("" goes back to
// the default) and is false when this system lacks it (a kernel without openat2).
std::vector<std::string> confinementModes();
bool useConfinementMode(const std::string& mode);

// A named pipe at path. False where the system has none (Windows).
bool makeFifo(const std::string& path);

// A symbolic link at `at` to target (a relative target is taken from the link's folder), to a
// file or to a directory. False when no link was made: Wine answers CreateSymbolicLinkW with
// success and makes nothing.
bool makeFileLink(const std::string& target, const std::string& at);
bool makeDirLink(const std::string& target, const std::string& at);

// A junction at `at` (made here, an empty directory first) to the directory target, as Windows
// makes one: a mount-point reparse buffer set with FSCTL_SET_REPARSE_POINT. False when nothing
// was made (Linux has no junctions; Wine does not support the call).
bool makeJunction(const std::string& at, const std::string& target);

// Mounts a small volume of its own (mib MiB) at the empty folder path, so that a test can tell
// that volume's free space from the one around it or fill it; false, with the reason, where
// that is not permitted or the system has no such volume to give.
bool mountSmallVolume(const std::string& path, std::string& why, int mib = 64);
void unmountVolume(const std::string& path);

// The modification time of the entry at path in nanoseconds since 1970 (a final link is not
// followed), and setting it; the setter fails the test and returns false on error.
int64_t modNanos(const std::string& path);
bool setModNanos(const std::string& path, int64_t nanos);

// The entry's kind, permissions, size and modification time as one text, a final link not
// followed: equal texts show that nothing about the entry changed.
std::string entryFacts(const std::string& path);

// Files opened directly, outside any ConfinedDir, for fixtures whose handle must be unusual:
// read-only where the code writes, the null device (which takes writes and refuses a flush to
// storage), a directory opened as a file (whose first read fails). Fails the test on error.
enum class DirectOpen { kRead, kReadWriteAppend, kNullDevice, kDirectory };
OpenFile openDirect(const std::string& path, DirectOpen how);

// Moves the file's position (from the start, or from the end) and returns the new one, or -1.
int64_t seekFile(const OpenFile& f, int64_t offset, bool fromEnd);
int64_t positionOf(const OpenFile& f);

// The read position of a handle this process holds on path, or -1 when it holds none. False
// from canSeeOpenFiles() where the system does not let a program list its own handles this
// way (Windows, and Wine, whose descriptors are its own cache).
bool canSeeOpenFiles();
int64_t openPosition(const std::string& path);
// How many handles this process holds open, or -1 where that cannot be counted.
int openHandleCount();

// The most memory this process has held resident so far, in KiB.
int64_t peakMemoryKib();

// An anonymous pipe as two C runtime descriptors, which the console module reads.
struct Pipe {
  int read = -1;
  int write = -1;
};
Pipe makePipe();
// Writes all of bytes to descriptor fd; false on failure.
bool writeAll(int fd, std::string_view bytes);
void closeDescriptor(int fd);

// The path or message form of a "/"-separated relative name on this system: "\" separates
// on Windows.
std::string nativeName(std::string_view name);

// A TCP listener on 127.0.0.1 that completes connections (the system does, from its backlog)
// and never says a word: a TLS handshake on it stalls. Fails the test when it cannot listen.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  std::intptr_t socket_ = -1;
  int port_ = 0;
};

// The words of the TLS library of this system's build, as the client quotes them in its
// "transfer failed (...)" errors, for the certificates publisher.py serves by host name:
// OpenSSL's on Linux, those of curl's Schannel backend on Windows (which checks the chain
// itself, against SSL_CERT_FILE's authority).
enum class TlsRefusal {
  kUnknownIssuer,  // signed by an authority nobody trusts ("untrusted.localhost")
  kExpired,        // "expired.localhost"
  kWrongName,      // a certificate that does not name the host (any other *.localhost)
};
std::string tlsRefusal(TlsRefusal what, std::string_view host);

// Sets a variable of this process's environment, which the programs it starts inherit.
void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);

// Ends the process at once, as a kill or a power cut would: no destructors, no flushes.
[[noreturn]] void killNow();
// True for the exit status of a process ended by killNow (for EXPECT_EXIT).
bool killedNow(int status);

// The system's error code (errno on Linux, a Win32 code on Windows) for a failure a test
// provokes, so that it expects the platform layer's own text for it (sysError).
enum class SysFailure {
  kWriteReadOnly,   // a write to a file opened for reading
  kSyncNullDevice,  // a flush to storage of the null device
  kReadDirectory,   // a read from a directory opened as a file
  kNotFound,        // no such file
  kNotADirectory,   // a file where a folder on the way should be
  kExists,          // a new entry's name is taken
  kSyncFails,       // a flush that failSyncOf (platform/confined_testing.h) makes fail
  kLockHeld,        // a lock that another handle holds
  kDiskFull,        // a write to a full drive
};
int sysCode(SysFailure what);
// The platform layer's error for that failure of op on path (a relative, "/"-separated name or
// a path of the system).
inline Error sysFailure(std::string_view op, std::string_view path, SysFailure what) {
  return sysError(op, path, sysCode(what));
}
// The same for an operation on two names (link, rename).
inline Error sysPairFailure(std::string_view op, std::string_view from, std::string_view to,
                            SysFailure what) {
  return sysPairError(op, from, to, sysCode(what));
}

}  // namespace quillmere::test
