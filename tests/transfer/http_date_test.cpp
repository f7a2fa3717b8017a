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
      {"Sun Nov 16 08:49:37 1994", 864000s},
      {"Mon, 06 Nov 1995 08:49:37 GMT", 365 * 86400s},  // the day name is not checked
      {"Sun, 06 Nov 1994 08:50:37 UTC", 0s},
      {"Sun, 6 Nov 1994 08:50:37 GMT", 0s},
      {"Sun, 31 Nov 1994 08:50:37 GMT", 0s},
      {"Sun, 06 Nov 1994 24:50:37 GMT", 0s},
      {"Sun, 06 Nov 1994 08:50:37 GMT ", 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pauseFor(c.text, now), c.wait);
  }
}

}  // namespace
}  // namespace quillmere
