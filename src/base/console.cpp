/*
 * Sends text to two replaceable descriptors and reads lines from another through a buffer. The
 * output descriptors are atomic because setConsoleFds may swap them while other threads write.
 */
#include "base/console.h"

#include <atomic>
#include <cstring>

#include "base/text.h"
#include "platform/sys/console_io.h"

namespace quillmere {

namespace {

std::atomic<int> outFd{1};
std::atomic<int> errFd{2};

}  // namespace

void writeOut(std::string_view text) { consoleWrite(outFd.load(), text); }
void writeErr(std::string_view text) { consoleWrite(errFd.load(), text); }

ConsoleFds setConsoleFds(ConsoleFds fds) {
  return ConsoleFds{outFd.exchange(fds.out), errFd.exchange(fds.err)};
}

LineReader::LineReader(int fd) : fd_(fd) {}

Result<std::string> LineReader::readLine() {
  std::string line;
  for (;;) {
    if (start_ < end_) {
      const char* nl = static_cast<const char*>(std::memchr(buf_ + start_, '\n', end_ - start_));
      // The line feed counts: with "ab\ncd" buffered, take is 3 and "cd" waits for the next call.
      // Without one, the whole rest is taken and the loop reads more.
      size_t take = nl ? static_cast<size_t>(nl - (buf_ + start_)) + 1 : end_ - start_;
      line.append(buf_ + start_, take);
      start_ += take;
      if (nl) return line;
    }
    start_ = end_ = 0;
    std::string reason;
    long n = consoleRead(fd_, buf_, kBufferSize, reason);
    if (n < 0) return Error::pathFailure("read", "standard input", lowerFirst(reason));
    if (n == 0) return Error::eof();
    end_ = static_cast<size_t>(n);
  }
}

}  // namespace quillmere
