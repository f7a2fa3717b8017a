#include "platform/sys/console_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <io.h>

#include "platform/sys/console_windows.h"
#include "platform/sys/text_windows.h"

namespace quillmere {

namespace {

// The stream's handle, or INVALID_HANDLE_VALUE when it has none: a process started without
// the stream (a closed descriptor, a GUI parent) has none, which the C runtime answers as -1,
// as -2 for a stream it never associated, or as a null handle from the process parameters.
HANDLE handleOf(int fd) {
  intptr_t h = ::_get_osfhandle(fd);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C runtime hands the HANDLE out as an intptr_t
  return h == 0 || h == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// Held for each whole text written to a standard stream, so that the control handler ends the
// process between two texts, never inside one. A slim lock of the system's: it needs no
// initialisation, so it serves whenever the handler runs.
SRWLOCK writeLock = SRWLOCK_INIT;
std::atomic<bool (*)()> interruptTarget{nullptr};

BOOL WINAPI onConsoleControl(DWORD event) {
  // Closing the console, logging off and shutting down keep the system's own handling.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  bool (*target)() = interruptTarget.load();
  if (target != nullptr && target()) return TRUE;
  // A write that a full pipe blocks must not keep the process alive for good: after about a
  // second the process ends anyway. TerminateProcess, not ExitProcess: the other threads stop
  // where they are instead of meeting the process's teardown, as when SIGINT ends a process on
  // Linux. The lock is never released: nothing is written after it.
  for (int i = 0; i < 100 && !::TryAcquireSRWLockExclusive(&writeLock); ++i) ::Sleep(10);
  ::TerminateProcess(::GetCurrentProcess(), CONTROL_C_EXIT);
  return TRUE;
}

// GetConsoleMode answers only for a console handle with read access, which the standard
// handles of a console always have; a file, a pipe or the NUL device is not a console.
bool isConsole(HANDLE h) {
  DWORD mode;
  return ::GetConsoleMode(h, &mode) != 0;
}

void writeBytes(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    DWORD n = 0;
    DWORD ask = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!::WriteFile(h, text.data(), ask, &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

}  // namespace

void installConsoleControl() { ::SetConsoleCtrlHandler(onConsoleControl, TRUE); }

void setInterruptTarget(bool (*target)()) { interruptTarget.store(target); }

void consoleWrite(int fd, std::string_view text) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE || text.empty()) return;
  ::AcquireSRWLockExclusive(&writeLock);
  struct Release {
    ~Release() { ::ReleaseSRWLockExclusive(&writeLock); }
  } release;
  if (!isConsole(h)) {
    writeBytes(h, text);  // a file or pipe gets the UTF-8 bytes as they are
    return;
  }
  // The console shows UTF-16 correctly whatever its code page; text that is not valid UTF-8
  // goes out as bytes rather than being lost.
  std::optional<std::wstring> wide = toUtf16(text);
  if (!wide) {
    writeBytes(h, text);
    return;
  }
  std::wstring_view rest = *wide;
  while (!rest.empty()) {
    DWORD n = 0;
    // At most 16384 units a call (a console writes through a 64 KiB buffer of its own), and
    // never half a surrogate pair.
    size_t take = std::min<size_t>(rest.size(), 16384);
    if (take < rest.size() && rest[take - 1] >= 0xD800 && rest[take - 1] <= 0xDBFF) --take;
    DWORD ask = static_cast<DWORD>(take);
    if (!::WriteConsoleW(h, rest.data(), ask, &n, nullptr) || n == 0) return;
    rest.remove_prefix(n);
  }
}

long consoleRead(int fd, char* buf, size_t size, std::string& reason) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    reason = win32Reason(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (!isConsole(h)) {
    DWORD n = 0;
    if (::ReadFile(h, buf, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &n, nullptr)) {
      return static_cast<long>(n);
    }
    DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;  // the writer is gone
    reason = win32Reason(code);
    return -1;
  }
  // A UTF-16 unit becomes at most 3 UTF-8 bytes and a surrogate pair 4, so size / 3 units fit;
  // a high surrogate at the end waits for its partner in one more read.
  wchar_t wide[2048];
  DWORD room = static_cast<DWORD>(std::min<size_t>(size / 3, 2047));
  DWORD n = 0;
  if (!::ReadConsoleW(h, wide, room - 1, &n, nullptr)) {
    reason = win32Reason(::GetLastError());
    return -1;
  }
  if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) {
    DWORD more = 0;
    if (::ReadConsoleW(h, wide + n, 1, &more, nullptr)) n += more;
  }
  // Ctrl+Z at the start of a console line is the end of input, as for the system's own tools.
  if (n == 0 || wide[0] == 0x1A) return 0;
  int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), buf,
                                    static_cast<int>(size), nullptr, nullptr);
  if (bytes <= 0) {
    reason = win32Reason(::GetLastError());
    return -1;
  }
  return bytes;
}

std::string errnoText(int errnum) {
  // The C runtime's English table; Windows calls report through win32Reason instead.
  const char* desc = std::strerror(errnum);
  return desc ? desc : "errno " + std::to_string(errnum);
}

}  // namespace quillmere
