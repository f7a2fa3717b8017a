/*
 * Checks how ResponseHead takes in header lines one at a time and how announcedLength reads a body
 * length from the result. addLine answers true once the blank line that ends the final head
 * arrives, and false until then. The second test is a table run through headOf, which builds each
 * head without that closing line.
 */
#include "transfer/response.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// The lines come without line ends and without the closing blank line, so addLine must answer
// false to each one. A mismatch prints the line and the head is still returned.
ResponseHead headOf(std::initializer_list<const char*> lines) {
  ResponseHead head;
  for (const char* line : lines) EXPECT_FALSE(head.addLine(line)) << line;
  return head;
}

// The blank line after status 100 must not end the head, and the 206 status line must drop
// X-Early. The range value also shows that names match in either case and that blanks around a
// value are trimmed.
TEST(ResponseHeadTest, AnInterimAnswerGivesWayToTheFinalHead) {
  ResponseHead head;
  EXPECT_FALSE(head.addLine("HTTP/1.1 100 Continue\r\n"));
  EXPECT_FALSE(head.addLine("X-Early: 1\r\n"));
  EXPECT_FALSE(head.addLine("\r\n"));
  EXPECT_FALSE(head.addLine("HTTP/1.1 206 Partial Content\r\n"));
  EXPECT_FALSE(head.addLine("content-RANGE: \t bytes 1-2/3 \r\n"));
  EXPECT_TRUE(head.addLine("\r\n"));
  EXPECT_EQ(head.code, 206);
  EXPECT_EQ(head.first("Content-Range"), "bytes 1-2/3");
  EXPECT_EQ(head.find("X-Early"), nullptr);
}

// Any number of digits is read exactly; whatever the client library could read another way
// (too large, not a number, two different values) is a length no file has.
TEST(ResponseHeadTest, AnnouncedLengthIsExactOrUnreadable) {
  // No value means that no length was announced, which differs from kUnreadableLength. The chunked
  // case expects no value although a Content-Length is present.
  struct Case {
    const char* name;
    std::initializer_list<const char*> lines;
    std::optional<int64_t> length;
  } cases[] = {
      {"none", {"HTTP/1.1 200 OK"}, std::nullopt},
      {"plain", {"HTTP/1.1 200 OK", "Content-Length: 4000"}, 4000},
      {"zero", {"HTTP/1.1 200 OK", "Content-Length: 0"}, 0},
      {"twenty digits", {"HTTP/1.1 200 OK", "Content-Length: 00000000000000004000"}, 4000},
      {"largest", {"HTTP/1.1 200 OK", "Content-Length: 9223372036854775807"}, INT64_MAX},
      {"beyond 64 bits",
       {"HTTP/1.1 200 OK", "Content-Length: 9223372036854775808"},
       kUnreadableLength},
      {"twenty nines",
       {"HTTP/1.1 200 OK", "Content-Length: 99999999999999999999"},
       kUnreadableLength},
      {"empty", {"HTTP/1.1 200 OK", "Content-Length:"}, kUnreadableLength},
      {"signed", {"HTTP/1.1 200 OK", "Content-Length: +4000"}, kUnreadableLength},
      {"negative", {"HTTP/1.1 200 OK", "Content-Length: -1"}, kUnreadableLength},
      {"a list", {"HTTP/1.1 200 OK", "Content-Length: 4000, 4000"}, kUnreadableLength},
      {"the same twice", {"HTTP/1.1 200 OK", "Content-Length: 4000", "content-length: 4000"}, 4000},
      {"two values",
       {"HTTP/1.1 200 OK", "Content-Length: 4000", "CONTENT-LENGTH: 4001"},
       kUnreadableLength},
      {"two values, the first unreadable",
       {"HTTP/1.1 200 OK", "Content-Length: x", "Content-Length: 4000"},
       kUnreadableLength},
      {"chunked",
       {"HTTP/1.1 200 OK", "Content-Length: 4000", "Transfer-Encoding: chunked"},
       std::nullopt},
  };
  // The trace adds the case's name to a failure, since the rows share one expectation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(announcedLength(headOf(c.lines)), c.length);
  }
}

}  // namespace
}  // namespace quillmere
