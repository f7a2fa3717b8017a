// The Windows form of capture.cpp: the captured streams are temporary files behind C runtime
// descriptors, which the console module writes through their system handles.
#include "support/capture.h"

#include <cstdint>
#include <io.h>

#include <windows.h>

namespace quillmere::test {

namespace {
// A descriptor on a temporary file of its own. Not tmpfile(): the C runtime names those after
// a per-process counter in the current drive's root, so parallel test processes meet.
int tempFd() {
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (::GetTempPathW(MAX_PATH + 1, dir) == 0 || ::GetTempFileNameW(dir, L"qmc", 0, name) == 0)
    return -1;
  HANDLE h = ::CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  return ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
}
// Reads from the start and puts the position back, so later writes still append.
std::string readAll(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  LARGE_INTEGER zero{}, was{};
  ::SetFilePointerEx(h, zero, &was, FILE_CURRENT);
  ::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
  std::string s;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  ::SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
  return s;
}
}  // namespace

ConsoleCapture::ConsoleCapture()
    : out_(tempFd()), err_(tempFd()), saved_(setConsoleFds({out_, err_})) {}
ConsoleCapture::~ConsoleCapture() {
  setConsoleFds(saved_);
  ::_close(out_);
  ::_close(err_);
}
std::string ConsoleCapture::out() const { return readAll(out_); }
std::string ConsoleCapture::err() const { return readAll(err_); }

}  // namespace quillmere::test
