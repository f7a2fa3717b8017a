// The Windows form of capture.cpp: the captured streams are temporary files behind C runtime
// descriptors, which the console module writes through their system handles.
#include "support/capture.h"

#include <cstdio>
#include <io.h>

#include <windows.h>

namespace quillmere::test {

namespace {
int tempFd() {
  FILE* f = std::tmpfile();
  if (f == nullptr) return -1;
  int fd = ::_dup(::_fileno(f));
  std::fclose(f);
  return fd;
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

ConsoleCapture::ConsoleCapture() : out_(tempFd()), err_(tempFd()), saved_(setConsoleFds({out_, err_})) {}
ConsoleCapture::~ConsoleCapture() {
  setConsoleFds(saved_);
  ::_close(out_);
  ::_close(err_);
}
std::string ConsoleCapture::out() const { return readAll(out_); }
std::string ConsoleCapture::err() const { return readAll(err_); }

}  // namespace quillmere::test
