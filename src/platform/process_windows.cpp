#include "platform/process.h"

#include <malloc.h>

#include <mutex>
#include <vector>

#include "platform/sys/console_windows.h"
#include "platform/sys/text_windows.h"
#include "platform/syserror.h"

namespace quillmere {

Result<std::string> programFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0)
      return sysError("GetModuleFileNameW", "quillmere.exe", static_cast<int>(::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);  // the name was cut; ask again with more room
  }
  std::optional<std::string> path = toUtf8(buf);
  if (!path) return Error::msg("program path is not valid Unicode");
  size_t slash = path->find_last_of("\\/");
  if (slash == std::string::npos) return std::string(".");
  std::string folder = path->substr(0, slash);
  if (folder.size() == 2 && folder[1] == ':')
    folder += '\\';  // "C:" alone means C:'s current folder
  return folder;
}

Result<std::optional<std::string>> readSmallFile(const std::string& path, int64_t limit) {
  std::optional<std::wstring> wide = toUtf16(path);
  if (!wide) return sysError("open", path, ERROR_NO_UNICODE_TRANSLATION);
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory too, which the checks below then turn away
  // like any other entry that is not a regular file.
  HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysError("open", path, static_cast<int>(::GetLastError()));
  struct Closer {
    HANDLE h;
    ~Closer() { ::CloseHandle(h); }
  } closer{h};
  FILE_STANDARD_INFO info{};
  if (::GetFileType(h) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) || info.Directory ||
      info.EndOfFile.QuadPart > limit) {
    return std::optional<std::string>();
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      return sysError("read", path, static_cast<int>(::GetLastError()));
    }
    if (n == 0) break;
    bytes.append(buf, n);
    if (static_cast<int64_t>(bytes.size()) > limit)
      return std::optional<std::string>();  // grew while read
  }
  return std::optional<std::string>(std::move(bytes));
}

bool isDirectory(const std::string& path) {
  std::optional<std::wstring> wide = toUtf16(path);
  if (!wide) return false;
  DWORD attrs = ::GetFileAttributesW(wide->c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows has no SIGPIPE: a write to a closed pipe already fails with ERROR_NO_DATA.
void ignoreBrokenPipes() {}

std::string_view osName() { return "windows"; }

std::string_view archName() { return "amd64"; }

// The console control handler (console_io_windows.cpp, installed at the entry point for the
// whole run) hands Ctrl+C to the watch while one lives; it runs on a thread of its own, so it
// may cancel the context directly. The mutex keeps a handler that is still running from using a
// released watch. Without a watch the handler ends the process with the interrupt's status.
struct InterruptWatch::State {};

namespace {
std::mutex watchMutex;
std::optional<Context> watched;  // set while a watch lives
bool fired = false;

bool onInterrupt() {
  std::lock_guard<std::mutex> hold(watchMutex);
  if (!watched) return false;
  if (!fired) {
    fired = true;
    watched->cancel();
  }
  return true;  // taken: the process goes on and winds down through the context
}
}  // namespace

InterruptWatch::InterruptWatch(const Context& ctx) : state_(new State) {
  {
    std::lock_guard<std::mutex> hold(watchMutex);
    watched = ctx;
    fired = false;
  }
  setInterruptTarget(onInterrupt);
}

InterruptWatch::~InterruptWatch() {
  setInterruptTarget(nullptr);
  {
    std::lock_guard<std::mutex> hold(watchMutex);
    watched.reset();
  }
  delete state_;
}

void releaseFreeMemory() { _heapmin(); }

void prepareHeapBurst(size_t) {}  // large pages need a privilege that users do not hold

}  // namespace quillmere
