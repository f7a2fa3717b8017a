#include "base/console.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace quillmere {

namespace {

std::atomic<int> outFd{1};
std::atomic<int> errFd{2};

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a console failure
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void writeOut(std::string_view text) { writeAll(outFd.load(), text); }
void writeErr(std::string_view text) { writeAll(errFd.load(), text); }

ConsoleFds setConsoleFds(ConsoleFds fds) {
  return ConsoleFds{outFd.exchange(fds.out), errFd.exchange(fds.err)};
}

LineReader::LineReader(int fd) : fd_(fd) {}

Result<std::string> LineReader::readLine() {
  std::string line;
  for (;;) {
    if (start_ < end_) {
      const char* nl = static_cast<const char*>(std::memchr(buf_ + start_, '\n', end_ - start_));
      size_t take = nl ? static_cast<size_t>(nl - (buf_ + start_)) + 1 : end_ - start_;
      line.append(buf_ + start_, take);
      start_ += take;
      if (nl) return line;
    }
    start_ = end_ = 0;
    ssize_t n = ::read(fd_, buf_, kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::pathFailure("read", "standard input", errnoReason(errno));
    }
    if (n == 0) return Error::eof();
    end_ = static_cast<size_t>(n);
  }
}

}  // namespace quillmere
