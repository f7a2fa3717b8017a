/*
 * Checks LineReader against a real pipe: readLines collects lines until the first error and hands
 * back that error's text for the test to compare.
 */
#include "base/console.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// Feeds bytes through a pipe and reads them back as lines.
std::vector<std::string> readLines(const std::string& input, std::string* lastError) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The whole input is written before any reading starts, so it must fit in the pipe's buffer or
  // this call would block.
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  for (;;) {
    Result<std::string> line = reader.readLine();
    if (!line.ok()) {
      *lastError = line.error().text();
      break;
    }
    lines.push_back(*line);
  }
  ::close(fds[0]);
  return lines;
}

TEST(LineReader, ReturnsLinesWithFeedsAndEofForATornTail) {
  std::string err;
  // The tail without a line feed is not returned as a line; the reader reports EOF instead.
  EXPECT_EQ(readLines("DOWNLOAD\r\nsecond\nno feed", &err),
            (std::vector<std::string>{"DOWNLOAD\r\n", "second\n"}));
  EXPECT_EQ(err, "EOF");
  std::string longLine(10000, 'x');
  EXPECT_EQ(readLines(longLine + "\n", &err), (std::vector<std::string>{longLine + "\n"}));
  EXPECT_TRUE(readLines("", &err).empty());
  EXPECT_EQ(err, "EOF");
}

}  // namespace
}  // namespace quillmere
