/*
 * Runs stream() against a local publisher that can be told to misbehave, and checks the bytes on
 * disk, the running digest, the received count and the error text. The fixture ties these
 * together: publish() sets the served bytes, hold() writes a prefix of them and brings file,
 * digest and offset into line with it, and run() hands that state to stream(). The order matters,
 * because hold() and run() both read what publish() stored. The redirect rule is also checked
 * alone, on parsed URLs and without a connection.
 */
#include "transfer/exchange.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/hexsum.h"
#include "library/digest.h"
#include "platform/confined_dir.h"
#include "support/child.h"
#include "support/publisher.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "transfer/client.h"
#include "transfer/progress.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// Deterministic bytes that differ at every offset modulo a prime, so a shifted range shows.
std::string content(size_t n) {
  std::string s(n, '\0');
  // The product alone would repeat every 256 bytes, since 256 * 131 is a multiple of 256. Adding i
  // / 251 breaks that: byte 1 is 131, byte 2 is 262 & 0xff = 6, and byte 256 is 1 where byte 0 is
  // 0. The sum as a whole comes round again after 256 * 251 = 64256 bytes.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

std::string hex(std::string_view s) { return format("%x", s); }

// The published bytes with the first one changed, as a fault's body_hex.
std::string otherFirstByte(size_t n) {
  std::string s = content(n);
  // n must be at least 1 for this write. The first byte from content() is 0, so 'Z' is sure to
  // differ from it.
  s[0] = 'Z';
  return hex(s);
}

Policy shortPolicy() {
  Policy p;
  p.headerTimeout = 400ms;
  p.idleTimeout = 400ms;
  return p;
}

// A partial file in a temporary library, holding the first `held` bytes of the published
// file, with its running digest.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<ConfinedDir> d = ConfinedDir::open(tmp_.path());
    ASSERT_TRUE(d.ok()) << d.error().text();
    dir_ = std::move(*d);
    Result<std::unique_ptr<Client>> c = makeClient(shortPolicy());
    ASSERT_TRUE(c.ok()) << c.error().text();
    client_ = std::move(*c);
  }

  void publish(const std::string& bytes) {
    published_ = bytes;
    pub_.serve("/f.bin", bytes);
  }

  // Puts file, digest and offset in the same state, from which a resumed exchange starts: with
  // held = 100, the file has the first 100 bytes, the digest has taken in the same 100 and the
  // offset is 100. held must not exceed the published size, as substr() would stop at the end
  // while offset_ kept the larger number. A failed ASSERT leaves only this method, and the calling
  // test goes on.
  void hold(size_t held) {
    test::writeFile(tmp_.sub("f.bin.part"), published_.substr(0, held));
    Result<OpenFile> f = dir_.openFile("f.bin.part", OpenMode::kReadWriteAppend);
    ASSERT_TRUE(f.ok()) << f.error().text();
    file_ = std::move(*f);
    digest_ = Sha256();
    ASSERT_TRUE(digest_.update(published_.substr(0, held)).ok());
    offset_ = static_cast<int64_t>(held);
  }

  Error run(const std::string& source, const Context& ctx = Context()) {
    File entry;
    entry.Size = static_cast<int64_t>(published_.size());
    return stream(ctx, *client_, source, file_, digest_, offset_, entry, counters_);
  }

  std::string partial() const { return test::readFile(tmp_.sub("f.bin.part")); }

  // The running digest covers exactly the bytes the partial file holds.
  void expectDigestAgrees() {
    Result<std::string> sum = digest_.sum();
    ASSERT_TRUE(sum.ok());
    EXPECT_EQ(*sum, hexsum(partial()));
  }

  // Members are destroyed in reverse order, so file_ and dir_ go before the temporary folder they
  // lie in, and client_ goes before the publisher it talks to.
  test::TempDir tmp_;
  test::Publisher pub_;
  ConfinedDir dir_;
  std::unique_ptr<Client> client_;
  std::string published_;
  OpenFile file_;
  Sha256 digest_;
  int64_t offset_ = 0;
  // Lasts for the whole test, so a loop that checks the count has to set it back to zero for each
  // case.
  progress counters_;
};

TEST_F(StreamTest, WholeFileSendsExactlyTheThreeHeadersWithoutRange) {
  publish(content(1300000));  // over two copy buffers: the digest runs beside the transfer
  hold(0);
  Error e = run(pub_.url("/f.bin"));
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(partial(), published_);
  expectDigestAgrees();
  EXPECT_EQ(counters_.network.load(), 1300000);
  std::vector<test::LoggedRequest> log = pub_.log("/f.bin");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("User-Agent"), "Quillmere/1.0.0 (https://quillmere.org)");
  EXPECT_EQ(log[0].header("Accept-Encoding"), "identity");
  EXPECT_FALSE(log[0].has("Range"));
  EXPECT_FALSE(log[0].has("Accept"));
  EXPECT_FALSE(log[0].has("Cookie"));
}

// Each accepted way of answering a resumed request ends with the whole file appended.
TEST_F(StreamTest, ResumedRequestAcceptsEveryCorrectAnswer) {
  struct Case {
    const char* name;
    const char* fault;  // empty: a correct 206
    size_t held;
  } cases[] = {
      {"206 from the offset", "", 700001},
      {"206 from zero without a Range", "{\"status\":206}", 0},
      {"200 whole file: prefix compared, rest appended", "{\"ignore_range\":true}", 600000},
      {"200 of unannounced length ending cleanly", "{\"ignore_range\":true,\"no_length\":true}",
       1000},
      {"206 chunked", "{\"chunked\":true}", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(content(1048576 + 17));
    hold(c.held);
    counters_.network = 0;
    if (*c.fault) pub_.fault("/f.bin", c.fault);
    Error e = run(pub_.url("/f.bin"));
    ASSERT_TRUE(e.ok()) << e.text();
    EXPECT_EQ(partial(), published_);
    expectDigestAgrees();
    // A 200 answer brings the held prefix again; it counts as received.
    bool whole = std::string_view(c.fault).find("ignore_range") != std::string_view::npos;
    // With 700001 bytes held, a 206 brings 1048593 - 700001 = 348592 bytes. With 600000 held, a
    // 200 brings all 1048593, though only 448593 of them are appended.
    EXPECT_EQ(counters_.network.load(),
              static_cast<int64_t>(published_.size() - (whole ? 0 : c.held)));
    std::vector<test::LoggedRequest> log = pub_.log("/f.bin");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().header("Range"), c.held ? format("bytes=%d-", c.held) : "");
    file_.close().ignore();
    pub_.clear();
  }
}

// Every refused answer leaves the partial file and the digest in agreement.
TEST_F(StreamTest, RefusesAnswersThatAreNotExactlyWhatWasAsked) {
  // Answers refused on their headers append nothing, so heldAfter equals held. When the body
  // itself ends wrongly, the good bytes before that stay: 10 held plus 3989 received gives 3999,
  // one short of 4000. A correct length would be 4000 for a 200 and 4000 - 100 = 3900 for a 206
  // from offset 100, so 4001, 3899 and 3901 are each off by one.
  struct Case {
    const char* name;
    size_t held;
    std::string fault;
    std::string message;
    size_t heldAfter;  // bytes the partial file holds afterwards
  } cases[] = {
      {"gzip", 0, "{\"encoding\":\"gzip\",\"compress\":true}", "unexpected content encoding", 0},
      {"Identity in another case", 100, "{\"encoding\":\"Identity\"}",
       "unexpected content encoding", 100},
      {"503 with a compressed body", 0, "{\"status\":503,\"encoding\":\"gzip\"}",
       "unexpected content encoding", 0},
      {"200 of another length", 0, "{\"content_length\":4001}", "published file size changed", 0},
      {"206 with a star total", 100, "{\"content_range\":\"bytes 100-3999/*\"}",
       "publisher sent a different byte range", 100},
      {"206 with an extra space", 100, "{\"content_range\":\"bytes  100-3999/4000\"}",
       "publisher sent a different byte range", 100},
      {"206 with an equals sign", 100, "{\"content_range\":\"bytes=100-3999/4000\"}",
       "publisher sent a different byte range", 100},
      {"206 of another length", 100, "{\"content_length\":3899}", "partial size changed", 100},
      // A length the client library would read differently from us is never accepted.
      {"200 with a length beyond 64 bits", 0, "{\"content_length\":\"99999999999999999999\"}",
       "published file size changed", 0},
      {"206 with a 19-digit length", 100, "{\"content_length\":\"1000000000000000000\"}",
       "partial size changed", 100},
      {"200 with a second, other length", 0, "{\"headers\":[[\"Content-Length\",\"4001\"]]}",
       "published file size changed", 0},
      {"206 with a second, other length", 100, "{\"headers\":[[\"content-length\",\"3901\"]]}",
       "partial size changed", 100},
      {"body ends one byte short", 10, "{\"drop_after\":3989}", "unexpected EOF", 3999},
      {"unannounced body goes on", 10, "{\"no_length\":true,\"extra\":1}",
       "publisher sent unexpected extra data", 4000},
      {"unannounced body not ended cleanly", 10, "{\"chunked\":true,\"drop_after\":3990}",
       "publisher sent unexpected extra data", 4000},
      {"resumed 200 with other first bytes", 2000,
       "{\"ignore_range\":true,\"body_hex\":\"" + otherFirstByte(4000) + "\"}",
       "saved partial file differs from the publisher. Move it aside to start over", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(content(4000));
    hold(c.held);
    pub_.fault("/f.bin", c.fault);
    Error e = run(pub_.url("/f.bin"));
    EXPECT_EQ(e.text(), c.message);
    // Holds for the 503 case too: the content encoding is judged before the status, so that answer
    // gives the encoding message and carries no server error.
    EXPECT_FALSE(findServerError(e).has_value());
    EXPECT_EQ(partial(), published_.substr(0, c.heldAfter));
    expectDigestAgrees();
    file_.close().ignore();
  }
}

// Bytes beyond a body belong to no response: the HTTP/1 connection they came on is not
// used again, so the next file's request does not read them as the start of its answer.
TEST_F(StreamTest, ConnectionWithBytesBeyondTheBodyIsNotReused) {
  publish(content(3000));
  // Fetches the file into a fresh partial file.
  auto fetchAgain = [&] {
    // client_ stays the same between the two fetches, as a connection can only be used again by
    // the client that has it. File, digest and offset start over, so the whole body is asked for
    // each time.
    file_.close().ignore();
    std::filesystem::remove(tmp_.sub("f.bin.part"));
    hold(0);
    Error e = run(pub_.url("/f.bin"));
    EXPECT_TRUE(e.ok()) << e.text();
    EXPECT_EQ(partial(), published_);
  };
  // The last case is the control: without stray bytes the second fetch must come over the same
  // connection, which shows that the other cases lose it because of the extra bytes and not for
  // some general reason.
  struct Case {
    const char* name;
    std::string fault;
    const char* sent;  // the event the publisher sets once the stray bytes are out
    bool reused;
  } cases[] = {
      {"with the body", "{\"extra\":5}", nullptr, false},
      {"a whole TLS record later", "{\"extra\":5,\"extra_apart\":\"stray\"}", "stray", false},
      {"after a chunked body", "{\"chunked\":true,\"extra\":5,\"extra_apart\":\"stray2\"}",
       "stray2", false},
      {"none", "{}", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pub_.clear();
    pub_.fault("/f.bin", c.fault);
    fetchAgain();
    // Waits until the late bytes have been sent. Without this the second request could go out
    // ahead of them and the result would depend on timing.
    if (c.sent) pub_.awaitEvent(c.sent);
    fetchAgain();
    std::vector<test::LoggedRequest> log = pub_.log("/f.bin");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].peer == log[1].peer, c.reused);
  }
}

// The body is 4000 bytes long, but the exchange stops at the end of the 2000 byte prefix it has to
// compare. The difference is in the first byte, yet all 2000 count as received.
TEST_F(StreamTest, RefusedPrefixStillCountsAsReceived) {
  publish(content(4000));
  hold(2000);
  pub_.fault("/f.bin", "{\"ignore_range\":true,\"body_hex\":\"" + otherFirstByte(4000) + "\"}");
  EXPECT_EQ(run(pub_.url("/f.bin")).text(),
            "saved partial file differs from the publisher. Move it aside to start over");
  EXPECT_EQ(counters_.network.load(), 2000);
}

// The wait is zero when the publisher asks for none, asks for zero, or sends something that is not
// a number, such as "soon". A retry_after of 120 is in seconds and becomes 120000 ms.
TEST_F(StreamTest, OtherStatusesGiveTheServerErrorWithTheRequestedWait) {
  struct Case {
    std::string fault;
    int code;
    std::chrono::milliseconds wait;
  } cases[] = {
      {"{\"status\":404}", 404, 0ms},
      {"{\"status\":503,\"retry_after\":\"120\"}", 503, 120000ms},
      {"{\"status\":429,\"retry_after\":\"soon\"}", 429, 0ms},
      {"{\"status\":302}", 302, 0ms},  // a redirect without a Location is not followed
      {"{\"status\":500,\"retry_after\":\"0\"}", 500, 0ms},
  };
  publish(content(100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    hold(10);
    pub_.fault("/f.bin", c.fault);
    Error e = run(pub_.url("/f.bin"));
    std::optional<serverError> s = findServerError(e);
    ASSERT_TRUE(s.has_value()) << e.text();
    EXPECT_EQ(e.text(), format("publisher returned HTTP %d", c.code));
    EXPECT_EQ(s->code, c.code);
    EXPECT_EQ(s->wait, c.wait);
    EXPECT_EQ(partial(), published_.substr(0, 10));
    file_.close().ignore();
  }
}

// Nine redirects are followed, each repeating the first request's headers and adding no
// Referer; a tenth is refused.
TEST_F(StreamTest, FollowsNineRedirectsRepeatingTheHeaders) {
  publish(content(5000));
  hold(1234);
  Error e = run(pub_.url("/_redirect/9/f.bin"));
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(partial(), published_);
  std::vector<test::LoggedRequest> log = pub_.log();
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
    // A followed redirect would show up here, either as a request with the plain scheme or as one
    // for /g.bin, a path that only the URL with user information uses.
    for (const test::LoggedRequest& r : pub_.log()) {
      EXPECT_EQ(r.scheme, "https");
      EXPECT_NE(r.path, "/g.bin");
    }
    if (c.location.empty()) {
      // The first request and nine followed redirects make ten; the tenth answer is again a
      // redirect, and no eleventh request may go out.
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
  Error bad = run("https://127.0.0.1:99999999/f.bin");
  EXPECT_EQ(bad.text().rfind("parse \"https://127.0.0.1:99999999/f.bin\": ", 0), 0u) << bad.text();
}

TEST_F(StreamTest, NoHeadersInTimeFailsTheTransfer) {
  publish(content(100));
  hold(0);
  pub_.fault("/f.bin", "{\"stall_headers\":3}");
  Error e = run(pub_.url("/f.bin"));
  EXPECT_EQ(e.text(), "transfer failed (timeout awaiting response headers)");
}

TEST_F(StreamTest, StalledTlsHandshakeEndsAtItsOwnLimit) {
  test::SilentListener silent;
  Policy p = shortPolicy();
  p.tlsHandshakeTimeout = 300ms;  // the connect limit stays at its 30 s
  // Replaces the client from SetUp(), because the limits are given when a client is made.
  client_ = makeClient(p).value();
  published_ = content(100);
  hold(0);
  auto start = std::chrono::steady_clock::now();
  Error e = run(format("https://127.0.0.1:%d/f.bin", silent.port()));
  EXPECT_EQ(e.text(), "transfer failed (TLS handshake timeout)");
  // Far above the 300 ms handshake limit and far below the 30 s connect limit, so it tells which
  // of the two ended the attempt.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The TLS library's sentence is shown as it wrote it.
TEST_F(StreamTest, LibraryErrorTextsAreKeptAsWritten) {
  const char* other = "/etc/ssl/certs/ca-certificates.crt";  // every authority but the test's
  if (!std::filesystem::exists(other)) GTEST_SKIP() << "no system certificate store";
  publish(content(100));
  hold(0);
  // SSL_CERT_FILE has to be set when this test starts, since a std::string cannot be built from
  // the null that getenv() gives otherwise. The old value is put back straight after the run and
  // before any check, so later tests in the same process find it again.
  std::string ours = std::getenv("SSL_CERT_FILE");
  test::setEnvironment("SSL_CERT_FILE", other);
  Error e = run(pub_.url("/f.bin"));
  test::setEnvironment("SSL_CERT_FILE", ours);
  EXPECT_TRUE(e.text().starts_with("transfer failed (" +
                                   test::tlsRefusal(test::TlsRefusal::kUnknownIssuer, "") + "). "))
      << e.text();
}

// The idle timer cancels this exchange alone; what arrived before stays appended and digested.
TEST_F(StreamTest, IdleBodyCancelsOnlyTheExchange) {
  publish(content(3000));
  hold(100);
  pub_.fault("/f.bin", "{\"stall_after\":900,\"stall\":3}");
  Context ctx;
  Error e = run(pub_.url("/f.bin"), ctx);
  EXPECT_TRUE(isCanceled(e));
  EXPECT_EQ(e.text(), "context canceled");
  // The error reads as a cancellation although the caller's context was not canceled, so a caller
  // can tell an idle transfer from its own interrupt by asking ctx. The 100 bytes held and 900
  // received make the 1000 expected below.
  EXPECT_FALSE(ctx.canceled());
  EXPECT_EQ(partial(), published_.substr(0, 1000));
  expectDigestAgrees();
}

TEST_F(StreamTest, CancellingTheCallerAbortsAtOnce) {
  publish(content(3000));
  hold(0);
  pub_.fault("/f.bin", "{\"stall_after\":500,\"stall\":3}");
  client_ = makeClient(Policy{}).value();  // program timers: only the cancellation can end it
  Context ctx;
  // Cancels only after the 500 bytes sent before the stall have been counted, which fixes what the
  // partial file must hold at the end.
  std::thread canceller([&] {
    while (counters_.network.load() < 500) std::this_thread::sleep_for(5ms);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Error e = run(pub_.url("/f.bin"), ctx);
  canceller.join();
  EXPECT_TRUE(isCanceled(e)) << e.text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(partial(), published_.substr(0, 500));
  expectDigestAgrees();
}

// A partial file that refuses writes (opened read-only here) gives the file layer's path error.
TEST_F(StreamTest, WriteFailureIsThePathError) {
  publish(content(2000));
  // hold() is not used, as it opens the file for appending. The digest and offset still have their
  // initial values, which fit an empty file.
  test::writeFile(tmp_.sub("f.bin.part"), "");
  file_ = dir_.openFile("f.bin.part", OpenMode::kRead).value();
  Error e = run(pub_.url("/f.bin"));
  EXPECT_TRUE(isPathError(e)) << e.text();
  EXPECT_EQ(e.text(),
            test::sysFailure("write", "f.bin.part", test::SysFailure::kWriteReadOnly).text());
}

// A large body's digest thread that the system refuses ends the attempt with an error before
// a byte is written, instead of aborting the program.
// Without a digest thread the receiving thread digests each chunk itself; nothing is lost.
TEST_F(StreamTest, RefusedDigestThreadStillCompletesTheFile) {
  if (!test::childrenCanBeLimited()) GTEST_SKIP() << "no child process can be limited here";
  if (test::sanitizedBuild()) GTEST_SKIP() << "the sanitizer's own mappings break the limit";
  publish(content(1300000));
  hold(0);
  // The limit is set in a child process, so this one stays unrestricted. The child reports by its
  // returned string: "ok", an error text, or the reason why the shortage could not be set up.
  std::string outcome = test::inChild([&] {
    if (!test::limitAddressSpaceGrowth(6 << 20)) return std::string("no limit");
    test::ThreadStarvation starved;
    if (!starved.reached()) return std::string("threads never refused");
    Error e = run(pub_.url("/f.bin"));
    return e ? e.text() : std::string("ok");
  });
  EXPECT_EQ(outcome, "ok");
  // The partial file on disk is visible to both processes, whereas digest_ advanced in the child
  // alone, so only the file is compared.
  EXPECT_EQ(partial(), content(1300000));
}

TEST(RedirectRuleTest, FollowsOnlyHttpsWithoutUserInformationBelowTenRequests) {
  // made counts the requests already sent. With 9 made a tenth may follow; with 10 the next is
  // refused, which gives the nine redirects of the stream tests. The scheme is accepted in
  // capitals too, and a password with an empty user name still counts as user information.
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
    Error e = checkRedirect(*u, c.made);
    EXPECT_EQ(e.text(), c.follow ? "" : "insecure or excessive redirects refused");
  }
  // The base path /dir/sub/a loses its last part, the two dots then take away sub, and b?x=1 is
  // added to /dir/.
  Result<ParsedUrl> relative = parseUrl("../b?x=1", "https://example.org/dir/sub/a");
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(relative->url, "https://example.org/dir/b?x=1");
}

}  // namespace
}  // namespace quillmere
