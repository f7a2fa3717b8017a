#include "support/capture.h"

#include <cstdio>
#include <unistd.h>

namespace quillmere::test {

namespace {
// A descriptor on an unnamed temporary file; the FILE is closed so that no descriptor is left
// behind (tests that capture thousands of runs would run out of them).
int tempFd() {
  FILE* f = std::tmpfile();
  if (f == nullptr) return -1;
  int fd = ::dup(fileno(f));
  std::fclose(f);
  return fd;
}
std::string readAll(int fd) {
  std::string s;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return s;
    s.append(buf, static_cast<size_t>(n));
    at += n;
  }
}
}  // namespace

ConsoleCapture::ConsoleCapture()
    : out_(tempFd()), err_(tempFd()), saved_(setConsoleFds({out_, err_})) {}
ConsoleCapture::~ConsoleCapture() {
  setConsoleFds(saved_);
  ::close(out_);
  ::close(err_);
}
std::string ConsoleCapture::out() const { return readAll(out_); }
std::string ConsoleCapture::err() const { return readAll(err_); }

}  // namespace quillmere::test
