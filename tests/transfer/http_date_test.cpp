#include "transfer/http_date.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

TEST(PauseForTest, ReadsSecondsAndTheThreeDateForms) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
  struct Case {
    const char* text;
    std::chrono::nanoseconds wait;
  } cases[] = {
      {"1", 1s},
      {"86400", 86400s},
      {"+30", 30s},
      {"0", 0s},
      {"-5", 0s},
      {"86401", 0s},
      {"", 0s},
      {"soon", 0s},
      {"12.5", 0s},
      {"99999999999999999999999", 0s},
      {"Sun, 06 Nov 1994 08:50:37 GMT", 60s},
      {"sun, 06 nov 1994 08:50:37 GMT", 60s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},  // not after now
      {"Sun, 06 Nov 1994 08:48:37 GMT", 0s},
      {"Sunday, 06-Nov-94 09:49:37 GMT", 3600s},
      {"Sun Nov  6 08:49:47 1994", 10s},
      {"Sun Nov 16 08:49:37 1994", 86400s},
      {"Mon, 06 Nov 1995 08:49:37 GMT", 86400s},
      {"Sun, 06 Nov 1994 08:50:37 UTC", 0s},
      {"Sun, 6 Nov 1994 08:50:37 GMT", 0s},
      {"Sun, 31 Nov 1994 08:50:37 GMT", 0s},
      {"Sun, 06 Nov 1994 24:50:37 GMT", 0s},
      {"Sun, 06 Nov 1994 08:50:37 GMT ", 0s},
      // A date wait is capped at a day, like the integer form; dates far away in either
      // direction do not fit in the clock's nanoseconds.
      {"Mon, 07 Nov 1994 08:49:36 GMT", 86399s},
      {"Mon, 07 Nov 1994 08:49:38 GMT", 86400s},
      {"Sat, 01 Jan 2250 00:00:00 GMT", 86400s},
      {"Sat, 01 Jan 2300 00:00:00 GMT", 86400s},
      {"Fri Dec 31 23:59:59 9999", 86400s},
      {"Mon, 01 Jan 0001 00:00:00 GMT", 0s},
      {"Sat, 01 Jan 1000 00:00:00 GMT", 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pauseFor(c.text, now), c.wait);
  }
  // The present has fractions of a second; a date has none.
  EXPECT_EQ(pauseFor("Sun, 06 Nov 1994 08:50:37 GMT", now + 500ms), 59500ms);
  EXPECT_EQ(pauseFor("Sun, 06 Nov 1994 08:49:37 GMT", now + 1ns), 0s);
  EXPECT_EQ(pauseFor("Mon, 07 Nov 1994 08:49:37 GMT", now + 500ms), 86399500ms);
}

// Dates far from the present are read exactly, whatever wait they give.
TEST(ParseHttpDateTest, ReadsDatesOfAnyFourDigitYear) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sun Nov 16 08:49:37 1994", 784111777 + 10 * 86400},
      {"Mon, 06 Nov 1995 08:49:37 GMT", 784111777 + 365 * 86400},  // the day name is not checked
      {"Sunday, 06-Nov-68 08:49:37 GMT", 3119417377},              // two-digit years below 69
      {"Sat, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Mon, 01 Jan 0000 00:00:00 GMT", -62167219200},
      {"Tue, 29 Feb 2100 00:00:00 GMT", std::nullopt},  // not a leap year
      {"Tue, 01 Jan 10000 00:00:00 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseHttpDate(c.text), c.seconds);
  }
}

}  // namespace
}  // namespace quillmere
