/*
 * Runs transfers against a local publisher and checks which redirects and source addresses are
 * accepted. The StreamTest cases publish a body, set what the partial file holds, run one source,
 * then compare the error text, the partial bytes and the publisher's request log. The log is the
 * evidence that a refused address was never contacted. The last test calls parseUrl and
 * checkRedirect directly and needs no publisher.
 */
#include "transfer/exchange.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "exchange_fixture.h"
#include "support/publisher.h"
#include "transfer/client.h"

namespace quillmere {
namespace {

using test::content;
using test::StreamTest;

// Nine redirects are followed, each repeating the first request's headers and adding no
// Referer; a tenth is refused.
TEST_F(StreamTest, FollowsNineRedirectsRepeatingTheHeaders) {
  publish(content(5000));
  hold(1234);
  Error e = run(pub_.url("/_redirect/9/f.bin"));
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(partial(), published_);
  std::vector<test::LoggedRequest> log = pub_.log();
  // The first request and nine redirects make ten entries, so the loop checks the headers on each
  // hop, not just on the last.
  ASSERT_EQ(log.size(), 10u);
  for (const test::LoggedRequest& r : log) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.header("Range"), "bytes=1234-");
    EXPECT_EQ(r.header("User-Agent"), "Quillmere/1.0.0 (https://quillmere.org)");
    EXPECT_EQ(r.header("Accept-Encoding"), "identity");
    EXPECT_FALSE(r.has("Referer"));
  }
}

TEST_F(StreamTest, RefusesExcessiveAndInsecureRedirectsWithoutFollowing) {
  publish(content(5000));
  struct Case {
    const char* name;
    std::string source;
    std::string location;  // a redirect the first request answers with, if any
  } cases[] = {
      {"a tenth redirect", pub_.url("/_redirect/10/f.bin"), ""},
      {"to plain HTTP", pub_.url("/f.bin"), pub_.plainUrl("/f.bin")},
      {"with user information", pub_.url("/f.bin"),
       format("https://u:p@127.0.0.1:%d/g.bin", pub_.port())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pub_.clear();
    hold(0);
    if (!c.location.empty())
      pub_.fault("/f.bin", "{\"status\":302,\"location\":\"" + c.location + "\"}");
    Error e = run(c.source);
    EXPECT_EQ(e.text(), "transfer failed (insecure or excessive redirects refused)");
    EXPECT_EQ(partial(), "");
    // A followed redirect would show up here: as another scheme for the plain HTTP case, or as
    // /g.bin for the one with user information.
    for (const test::LoggedRequest& r : pub_.log()) {
      EXPECT_EQ(r.scheme, "https");
      EXPECT_NE(r.path, "/g.bin");
    }
    if (c.location.empty()) {
      // Ten requests were sent, the first plus nine redirects; the tenth redirect was received but
      // not followed.
      EXPECT_EQ(pub_.log().size(), 10u);
    }
    file_.close().ignore();
  }
}

TEST_F(StreamTest, RefusesSourcesThatAreNotPlainHttpsBeforeSending) {
  publish(content(100));
  hold(0);
  for (const std::string& source :
       {pub_.plainUrl("/f.bin"), format("https://me@127.0.0.1:%d/f.bin", pub_.port()),
        std::string("ftp://127.0.0.1/f.bin")}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(run(source).text(), "only HTTPS publisher URLs are permitted");
  }
  EXPECT_TRUE(pub_.log().empty());
  // The port is above 65535, so the address already fails to parse. Only the start of the message
  // is compared, leaving the parser's reason open.
  Error bad = run("https://127.0.0.1:99999999/f.bin");
  EXPECT_EQ(bad.text().rfind("parse \"https://127.0.0.1:99999999/f.bin\": ", 0), 0u) << bad.text();
}

TEST(RedirectRuleTest, FollowsOnlyHttpsWithoutUserInformationBelowTenRequests) {
  struct Case {
    const char* url;
    int made;
    bool follow;
  } cases[] = {
      {"https://example.org/a", 1, true},          {"https://example.org/a", 9, true},
      {"https://example.org/a", 10, false},        {"HTTPS://example.org/a", 1, true},
      {"http://example.org/a", 1, false},          {"https://user@example.org/a", 1, false},
      {"https://:secret@example.org/a", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<ParsedUrl> u = parseUrl(c.url);
    ASSERT_TRUE(u.ok()) << u.error().text();
    // The second argument counts requests already made: with 9 the redirect becomes the tenth
    // request and is followed, with 10 it is refused.
    Error e = checkRedirect(*u, c.made);
    EXPECT_EQ(e.text(), c.follow ? "" : "insecure or excessive redirects refused");
  }
  // Resolving drops "a" from the base path, then ".." drops "sub", which leaves /dir/ before "b";
  // the query is kept.
  Result<ParsedUrl> relative = parseUrl("../b?x=1", "https://example.org/dir/sub/a");
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(relative->url, "https://example.org/dir/b?x=1");
}

}  // namespace
}  // namespace quillmere
