// The Windows form of system_linux.cpp. Links and junctions are made with the system's own
// calls (CreateSymbolicLinkW, FSCTL_SET_REPARSE_POINT), never with std::filesystem's
// create_symlink, which libstdc++ on mingw does not implement ("function not implemented").
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

// Before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <windows.h>
// After windows.h; version 2 takes the call from kernel32 rather than psapi.dll.
#define PSAPI_VERSION 2
#include <gtest/gtest.h>
#include <psapi.h>

#include "support/system.h"

namespace quillmere::test {

namespace fs = std::filesystem;

namespace {

// FILETIME counts 100 ns units since 1601-01-01 UTC.
constexpr int64_t kUnitsTo1970 = 116444736000000000;

// The cast widens with the sign, so -1 becomes INVALID_HANDLE_VALUE again. Windows handles use
// only their low 32 bits, which is why fromHandle may cut them to an int.
HANDLE toHandle(int value) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): OpenFile keeps the HANDLE as an int
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}

int fromHandle(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

bool isReparsePoint(const fs::path& at) {
  DWORD attributes = ::GetFileAttributesW(at.wstring().c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing entry would
  // pass as a reparse point.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool makeLink(const std::string& target, const std::string& at, bool directory) {
  fs::path to = fs::path(target).make_preferred(), from = fs::path(at).make_preferred();
  // Windows records in the link whether it leads to a folder, so the caller must know the kind of
  // target.
  DWORD flags = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  // Without the privilege where developer mode allows it, else with it.
  if (!::CreateSymbolicLinkW(from.wstring().c_str(), to.wstring().c_str(),
                             flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      !::CreateSymbolicLinkW(from.wstring().c_str(), to.wstring().c_str(), flags)) {
    return false;
  }
  return isReparsePoint(from);
}

}  // namespace

void skipUnmade(const Unmade& unmade) {
  if (unmade.empty()) return;
  std::string names;
  for (const std::string& n : unmade) names += " " + n;
  GTEST_SKIP() << "this system did not make the fixtures of:" << names;
}

// Refusal is not switched on here, so only a request to switch it off succeeds.
bool refuseHardLinks(bool on) { return !on; }

std::vector<std::string> confinementModes() { return {"System"}; }

bool useConfinementMode(const std::string& mode) { return mode.empty() || mode == "System"; }

bool makeFifo(const std::string&) { return false; }

bool makeFileLink(const std::string& target, const std::string& at) {
  return makeLink(target, at, false);
}

bool makeDirLink(const std::string& target, const std::string& at) {
  return makeLink(target, at, true);
}

// Takes the junction's place first and its target second, the reverse of the link helpers. A
// junction is a property of an existing empty folder, so the folder is made first, and a path
// already in use gives false.
bool makeJunction(const std::string& atPath, const std::string& targetPath) {
  fs::path at = fs::path(atPath).make_preferred(), target = fs::path(targetPath).make_preferred();
  if (!::CreateDirectoryW(at.wstring().c_str(), nullptr)) return false;
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all, and FILE_FLAG_OPEN_REPARSE_POINT
  // opens the folder itself rather than where it leads.
  HANDLE h = ::CreateFileW(at.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  std::wstring print = fs::absolute(target).wstring();
  // REPARSE_DATA_BUFFER's mount-point form: tag, data length, reserved, then the offsets and
  // lengths of the two names and the names themselves, each ending in a NUL.
  std::vector<char> buf(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](size_t at16, size_t v) {
    auto u = static_cast<USHORT>(v);
    std::memcpy(buf.data() + at16, &u, 2);
  };
  ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, 4);
  // For the target C:\t the substitute name has 8 characters and the print name 4. With two NULs
  // that is 28 bytes of names, so buf holds 44 bytes and the data length is 36; the name lengths
  // stored are 16 and 8, and the print name starts at offset 18, past the first NUL.
  put16(4, buf.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  // Name offsets count from byte 16, where the names begin, not from the start of buf.
  std::memcpy(buf.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buf.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD n = 0;
  BOOL made = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(),
                                static_cast<DWORD>(buf.size()), nullptr, 0, &n, nullptr);
  ::CloseHandle(h);
  // The handle was opened without sharing, so it is closed before the removal. Removing the folder
  // keeps a plain one from standing where a junction was wanted.
  if (!made) ::RemoveDirectoryW(at.wstring().c_str());
  return made && isReparsePoint(at);
}

bool mountSmallVolume(const std::string&, std::string& why, int) {
  why = "a volume of its own needs a virtual disk and administrator rights on Windows";
  return false;
}

void unmountVolume(const std::string&) {}

int64_t modNanos(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  bool ok = ::GetFileAttributesExW(fs::path(path).wstring().c_str(), GetFileExInfoStandard, &data);
  EXPECT_TRUE(ok) << path;
  ULARGE_INTEGER units{};
  units.LowPart = data.ftLastWriteTime.dwLowDateTime;
  units.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // Moves the start from 1601 to 1970 and turns 100 ns units into ns: 5 units past 1970 give 500.
  return (static_cast<int64_t>(units.QuadPart) - kUnitsTo1970) * 100;
}

// Puts attributes, size and write time in one string, so comparing the strings from before and
// after shows whether any of them changed.
std::string entryFacts(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  bool ok = ::GetFileAttributesExW(fs::path(path).wstring().c_str(), GetFileExInfoStandard, &data);
  EXPECT_TRUE(ok) << path;
  return std::to_string(data.dwFileAttributes) + " " +
         std::to_string((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) +
         " " + std::to_string(modNanos(path));
}

bool setModNanos(const std::string& path, int64_t nanos) {
  HANDLE h =
      ::CreateFileW(fs::path(path).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool ok = h != INVALID_HANDLE_VALUE;
  if (ok) {
    ULARGE_INTEGER units{};
    // The division drops what is below 100 ns: 1234 becomes 12 units, which modNanos turns back
    // into 1200.
    units.QuadPart = static_cast<ULONGLONG>(nanos / 100 + kUnitsTo1970);
    FILETIME ft{units.LowPart, units.HighPart};
    ok = ::SetFileTime(h, nullptr, nullptr, &ft);
    ::CloseHandle(h);
  }
  EXPECT_TRUE(ok) << "cannot set the time of " << path;
  return ok;
}

OpenFile openDirect(const std::string& path, DirectOpen how) {
  DWORD access = GENERIC_READ, flags = FILE_ATTRIBUTE_NORMAL;
  std::wstring at = fs::path(path).wstring();
  // The append right without FILE_WRITE_DATA makes every write land at the end of the file, as
  // O_APPEND does on Linux.
  if (how == DirectOpen::kReadWriteAppend) access = FILE_GENERIC_READ | FILE_APPEND_DATA;
  if (how == DirectOpen::kNullDevice) {
    access = FILE_GENERIC_READ | FILE_APPEND_DATA;
    at = L"NUL";
  }
  // CreateFileW opens a folder only with this flag.
  if (how == DirectOpen::kDirectory) flags = FILE_FLAG_BACKUP_SEMANTICS;
  HANDLE h =
      ::CreateFileW(at.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path << ": error " << ::GetLastError();
  return OpenFile(h == INVALID_HANDLE_VALUE ? -1 : fromHandle(h), path);
}

int64_t seekFile(const OpenFile& f, int64_t offset, bool fromEnd) {
  LARGE_INTEGER by{}, now{};
  by.QuadPart = offset;
  if (!::SetFilePointerEx(toHandle(f.nativeHandle()), by, &now, fromEnd ? FILE_END : FILE_BEGIN))
    return -1;
  return now.QuadPart;
}

int64_t positionOf(const OpenFile& f) {
  LARGE_INTEGER zero{}, now{};
  if (!::SetFilePointerEx(toHandle(f.nativeHandle()), zero, &now, FILE_CURRENT)) return -1;
  return now.QuadPart;
}

// False tells a test that openPosition's -1 says nothing here about whether the file is open.
bool canSeeOpenFiles() { return false; }

int64_t openPosition(const std::string&) { return -1; }

int openHandleCount() {
  DWORD n = 0;
  // Counts every kind of kernel handle, not only files, so only the difference between two calls
  // is useful.
  return ::GetProcessHandleCount(::GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
}

int64_t peakMemoryKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<int64_t>(counters.PeakWorkingSetSize / 1024);
}

Pipe makePipe() {
  int fds[2] = {-1, -1};
  // _O_BINARY keeps the runtime from turning each \n into \r\n, which would change the bytes and
  // their number.
  EXPECT_EQ(::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT), 0);
  return Pipe{fds[0], fds[1]};
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // _write takes an unsigned int count and reports an int, so long input goes in pieces of at
    // most 1 MiB: 2.5 MiB takes at least three calls.
    int n =
        ::_write(fd, bytes.data(), static_cast<unsigned>(std::min<size_t>(bytes.size(), 1 << 20)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void closeDescriptor(int fd) { ::_close(fd); }

std::string nativeName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

SilentListener::SilentListener() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    ADD_FAILURE() << "WSAStartup failed";
    return;
  }
  // The socket is not inheritable, so a child process cannot keep the port open after this object
  // closes it.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  socket_ = static_cast<std::intptr_t>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // Port 0 has the system choose a free port; getsockname reads the choice back before port_ is
  // set.
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(s, 8) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen: error " << ::WSAGetLastError();
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  // The socket has to be closed before WSACleanup, which pairs with the constructor's WSAStartup.
  if (static_cast<SOCKET>(socket_) != INVALID_SOCKET) ::closesocket(static_cast<SOCKET>(socket_));
  ::WSACleanup();
}

// The texts are those of libcurl's Schannel backend, so they differ from the OpenSSL ones; only
// kWrongName uses host.
std::string tlsRefusal(TlsRefusal what, std::string_view host) {
  switch (what) {
    case TlsRefusal::kUnknownIssuer:
      return "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN";
    case TlsRefusal::kExpired:
      return "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID";
    case TlsRefusal::kWrongName:
      return "schannel: CertGetNameString() failed to match connection hostname (" +
             std::string(host) + ") against server certificate names";
  }
  return {};
}

void setEnvironment(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void unsetEnvironment(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

// The status a killed process shows; no program of the tests ends with it on its own.
constexpr int kKilledStatus = 137;

// Like SIGKILL on Linux, TerminateProcess runs no destructors or exit handlers; killedNow knows
// the end by its exit code.
void killNow() {
  ::TerminateProcess(::GetCurrentProcess(), kKilledStatus);
  ::ExitProcess(kKilledStatus);
}

bool killedNow(int status) { return status == kKilledStatus; }

int sysCode(SysFailure what) {
  // These are Win32 codes as GetLastError gives them, not errno values; 0 is left for a value
  // outside the enum.
  switch (what) {
    // The null device refuses a flush to storage as Wine gives it: like the write to a
    // read-only handle.
    case SysFailure::kWriteReadOnly:
    case SysFailure::kSyncNullDevice: return ERROR_ACCESS_DENIED;
    case SysFailure::kReadDirectory: return ERROR_INVALID_FUNCTION;
    case SysFailure::kNotFound: return ERROR_FILE_NOT_FOUND;
    case SysFailure::kNotADirectory: return ERROR_DIRECTORY;
    case SysFailure::kExists: return ERROR_ALREADY_EXISTS;
    case SysFailure::kSyncFails: return ERROR_IO_DEVICE;
    case SysFailure::kLockHeld: return ERROR_LOCK_VIOLATION;
    case SysFailure::kDiskFull: return ERROR_DISK_FULL;
  }
  return 0;
}

}  // namespace quillmere::test
