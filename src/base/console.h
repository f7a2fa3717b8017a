#pragma once
// Console output and input. Every call writes its whole text with a single system write, so
// lines from different threads never mix. Safe from any thread.

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmere {

void writeOut(std::string_view text);  // standard output
void writeErr(std::string_view text);  // standard error

// Redirects the two streams (tests capture output this way); returns the previous pair.
struct ConsoleFds {
  int out;
  int err;
};
ConsoleFds setConsoleFds(ConsoleFds fds);

// A buffered reader of lines over one descriptor (standard input), 4096 bytes at a time.
// One thread at a time.
class LineReader {
 public:
  explicit LineReader(int fd);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line including its line feed. At the end of input before a line feed the
  // error is "EOF" (the characters read so far are dropped); a read failure gives its error.
  Result<std::string> readLine();

 private:
  static constexpr size_t kBufferSize = 4096;
  int fd_;
  char buf_[kBufferSize];
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace quillmere
