/*
 * Checks how LineReader cuts a byte stream into lines, using a pipe that is filled and closed
 * before reading starts.
 */
#include "base/console.h"

#include <gtest/gtest.h>

#include "support/system.h"

namespace quillmere {
namespace {

// Feeds bytes through a pipe and reads them back as lines.
std::vector<std::string> readLines(const std::string& input, std::string* lastError) {
  test::Pipe pipe = test::makePipe();
  EXPECT_TRUE(test::writeAll(pipe.write, input));
  // The reader sees end of file only once the write end is closed; left open, the last readLine
  // would wait for more bytes.
  test::closeDescriptor(pipe.write);
  LineReader reader(pipe.read);
  std::vector<std::string> lines;
  for (;;) {
    Result<std::string> line = reader.readLine();
    if (!line.ok()) {
      *lastError = line.error().text();
      break;
    }
    lines.push_back(*line);
  }
  test::closeDescriptor(pipe.read);
  return lines;
}

TEST(LineReader, ReturnsLinesWithFeedsAndEofForATornTail) {
  std::string err;
  // The tail "no feed" is not returned as a line, only the EOF error is.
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
