/*
 * Drives receive against a local publisher that misbehaves on request, and checks when a failed
 * attempt leads to another, how long the wait before it is, and what stays on disk. Each test
 * publishes a file, queues faults that one request each uses up, runs, then compares the returned
 * error, the captured console lines, the recorded waits, the request log and the library folder.
 * The fixture, publisher and library last for a whole test, so tests that loop over cases must
 * clear whatever an earlier case left before they count anything. Waits cost no real time unless
 * realWaits_ is set.
 */
#include "transfer/receive.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "receive_fixture.h"
#include "support/capture.h"
#include "support/publisher.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::content;
using test::ReceiveTest;

// A permanent status ends the file once every source was tried.
TEST_F(ReceiveTest, NotFoundGivesUpAfterEverySourceWasTried) {
  File f = publish(content(2000));
  {
    test::ConsoleCapture console;
    pub_.fault("/f.bin", "{\"status\":404}");
    Result<bool> r = run(f);
    EXPECT_EQ(r.error().text(), "publisher returned HTTP 404");
    EXPECT_EQ(console.err(), "");
    EXPECT_EQ(pub_.log().size(), 1u);
  }
  // Empties the request log and drops leftover faults; files already served stay available.
  pub_.clear();
  pub_.serve("/mirror.bin", content(2000));
  f.Mirrors = {pub_.url("/mirror.bin")};
  test::ConsoleCapture console;
  pub_.fault("/f.bin", "{\"status\":410}");
  Result<bool> r = run(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // With a second source left, even a permanent status is followed by the ordinary first wait of 1
  // s, and the next attempt goes to the mirror.
  EXPECT_EQ(console.err(), "  Retry in 1s   col/sub/f.bin   publisher returned HTTP 410\n");
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin")), content(2000));
}

// With a single source, statuses that another attempt will not change end the file at once;
// the others are retried.
TEST_F(ReceiveTest, OnlyPermanentStatusesEndASingleSourceFileAtOnce) {
  struct Case {
    int code;
    bool givesUp;
  } cases[] = {{401, true},  {403, true},  {404, true}, {410, true},
               {429, false}, {500, false}, {503, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A final file left by the previous case would be proved and reused without a request, so the
    // request counts below would be wrong.
    fs::remove_all(lib("col"));
    pub_.clear();
    File f = publish(content(1500));
    pub_.fault("/f.bin", format("{\"status\":%d}", c.code));
    test::ConsoleCapture console;
    Result<bool> r = run(f);
    std::string status = format("publisher returned HTTP %d", c.code);
    if (c.givesUp) {
      // A run that succeeds by mistake yields the empty string here, which fails the comparison
      // without asking a successful result for its error.
      EXPECT_EQ(r.ok() ? "" : r.error().text(), status);
      EXPECT_EQ(console.err(), "");
      EXPECT_EQ(pub_.log().size(), 1u);
    } else {
      EXPECT_TRUE(r.ok()) << r.error().text();
      EXPECT_NE(console.err().find("col/sub/f.bin   " + status + "\n"), std::string::npos)
          << console.err();
      // The single queued fault is spent on the first request, so the second gets the real bytes
      // and ends the file.
      EXPECT_EQ(pub_.log().size(), 2u);
    }
    EXPECT_EQ(exists("col/sub/f.bin"), !c.givesUp);
  }
}

// Checks the waiting rules by the recorded durations. With no request from the publisher, a 503 or
// a dropped connection waits 1 s and the wait doubles each time, while a 429 starts at 30 s. A
// Retry-After value sets the wait even above an hour: 3700 s is printed as 1h1m40s. Six attempts
// are the limit, so six 503 answers give five waits, 1 to 16 s, and the sixth failure is returned.
TEST_F(ReceiveTest, WaitsGrowAndHonourThePublishersRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::chrono::nanoseconds> waits;
    std::string lines;
    std::string error;  // empty: the last attempt succeeds
  } cases[] = {
      {"503 asking for 120 s",
       {"{\"status\":503,\"retry_after\":\"120\"}"},
       {120s},
       "  Retry in 2m0s   col/sub/f.bin   publisher returned HTTP 503\n",
       ""},
      {"429 asking for nothing",
       {"{\"status\":429}"},
       {30s},
       "  Retry in 30s   col/sub/f.bin   publisher returned HTTP 429\n",
       ""},
      {"429 asking for 3700 s",
       {"{\"status\":429,\"retry_after\":\"3700\"}"},
       {3700s},
       "  Retry in 1h1m40s   col/sub/f.bin   publisher returned HTTP 429\n",
       ""},
      {"six failures",
       std::vector<std::string>(6, "{\"status\":503}"),
       {1s, 2s, 4s, 8s, 16s},
       "  Retry in 1s   col/sub/f.bin   publisher returned HTTP 503\n"
       "  Retry in 2s   col/sub/f.bin   publisher returned HTTP 503\n"
       "  Retry in 4s   col/sub/f.bin   publisher returned HTTP 503\n"
       "  Retry in 8s   col/sub/f.bin   publisher returned HTTP 503\n"
       "  Retry in 16s   col/sub/f.bin   publisher returned HTTP 503\n",
       "publisher returned HTTP 503"},
      {"a dropped connection",
       {"{\"drop_after\":1000}"},
       {1s},
       "  Retry in 1s   col/sub/f.bin   unexpected EOF\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib("col"));
    pub_.clear();
    // The fixture keeps adding to this list, and the check below compares all of it with this
    // case's waits.
    waits_.clear();
    File f = publish(content(3000));
    for (const std::string& fault : c.faults) pub_.fault("/f.bin", fault);
    test::ConsoleCapture console;
    Result<bool> r = run(f);
    EXPECT_EQ(r.ok() ? "" : r.error().text(), c.error);
    EXPECT_EQ(waits_, c.waits);
    EXPECT_EQ(console.err(), c.lines);
    EXPECT_EQ(exists("col/sub/f.bin"), c.error.empty());
  }
  // The attempt after a dropped connection resumed from what the first one kept.
  std::vector<test::LoggedRequest> log = pub_.log("/f.bin");
  // The log was cleared at the start of each case, so it holds only the last one's requests. The
  // dropped connection must therefore stay last in the table. Its first attempt kept bytes 0 to
  // 999, so the second asks from offset 1000.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].header("Range"), "bytes=1000-");
}

// A certificate the machine does not trust is no passing fault: like a permanent status it
// ends the file once every source was tried, and its text keeps the library's words.
TEST_F(ReceiveTest, UntrustedCertificatesEndTheFileOnceEverySourceWasTried) {
  const std::string advice =
      "Check the system clock and the address, or trust the publisher's authority in the "
      "system's certificate store or with SSL_CERT_FILE set to a PEM bundle";
  // Builds the whole expected message: the TLS library's own wording comes from the test support,
  // the text around it is fixed.
  auto refused = [&](test::TlsRefusal what, std::string_view host) {
    return "transfer failed (" + test::tlsRefusal(what, host) + "). " + advice;
  };
  const std::string unknownIssuer = refused(test::TlsRefusal::kUnknownIssuer, "");
  struct Case {
    const char* host;  // the publisher's certificates by name: see publisher.py
    std::string error;
  } cases[] = {
      {"untrusted.localhost", unknownIssuer},
      {"expired.localhost", refused(test::TlsRefusal::kExpired, "expired.localhost")},
      {"wrong.localhost", refused(test::TlsRefusal::kWrongName, "wrong.localhost")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    fs::remove_all(lib("col"));
    waits_.clear();
    File f = publish(content(2000));
    // Same port and file as publish set up; only the host name changes, and it selects the
    // certificate that the publisher presents.
    f.URL = format("https://%s:%d/f.bin", c.host, pub_.port());
    test::ConsoleCapture console;
    Result<bool> r = run(f);
    EXPECT_EQ(r.ok() ? "" : r.error().text(), c.error);
    // The error must also be recognisable by kind, not just by its text.
    EXPECT_TRUE(isUntrustedCertificate(r.error()));
    EXPECT_EQ(console.err(), "");
    EXPECT_TRUE(waits_.empty());
    EXPECT_FALSE(exists("col/sub/f.bin"));
  }
  // The log is not cleared between the three cases, so this covers them all: the TLS handshake
  // fails before any HTTP request is sent.
  EXPECT_TRUE(pub_.log().empty());

  // A mirror is still tried, once.
  fs::remove_all(lib("col"));
  // The mirror is the same publisher under its usual address, whose certificate is accepted.
  File f = publish(content(2000), {pub_.url("/f.bin")});
  f.URL = format("https://untrusted.localhost:%d/f.bin", pub_.port());
  test::ConsoleCapture console;
  Result<bool> r = run(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(console.err(), "  Retry in 1s   col/sub/f.bin   " + unknownIssuer + "\n");
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin")), content(2000));
}

// A plain-HTTP or credential-bearing mirror is refused without a request; the next source
// serves the file.
TEST_F(ReceiveTest, HostileSourcesNeverGetARequest) {
  std::string bytes = content(2500);
  File f = publish(bytes, {pub_.url("/f.bin")});
  f.URL = pub_.plainUrl("/f.bin");
  test::ConsoleCapture console;
  Result<bool> r = run(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(console.err(),
            "  Retry in 1s   col/sub/f.bin   only HTTPS publisher URLs are permitted\n");
  // The successful run shows that the mirror was asked; a request to the plain address would
  // appear here with another scheme.
  for (const test::LoggedRequest& req : pub_.log()) EXPECT_EQ(req.scheme, "https");
}

// A failure after the last byte arrived is not retried; the next run proves the bytes.
TEST_F(ReceiveTest, FailureAfterTheLastByteIsProvedByTheNextRun) {
  std::string bytes = content(3000);
  File f = publish(bytes);
  // The body runs 5 bytes past the 3000 that the catalog entry promises. The surplus is reported
  // as an error and never reaches the partial file, which holds exactly the published bytes.
  pub_.fault("/f.bin", "{\"no_length\":true,\"extra\":5}");
  test::ConsoleCapture console;
  EXPECT_EQ(run(f).error().text(), "publisher sent unexpected extra data");
  EXPECT_EQ(console.err(), "");
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin.part")), bytes);
  // Clearing the log lets the last check show that the second run finished from the partial file
  // alone, with no request.
  pub_.clear();
  ASSERT_TRUE(run(f).ok());
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin")), bytes);
  EXPECT_TRUE(pub_.log().empty());
}

// The dropped connection leads to a real wait of 1 s. A second thread cancels the context as soon
// as that wait is recorded, and the run must return early with the partial file intact.
TEST_F(ReceiveTest, CancellationEndsAWaitAtOnceKeepingTheBytes) {
  std::string bytes = content(3000);
  File f = publish(bytes);
  pub_.fault("/f.bin", "{\"drop_after\":1200}");
  realWaits_ = true;
  Context ctx;
  // Stops looking once the run has returned: a run that ended without a wait (an attempt that
  // failed otherwise) fails the checks below instead of leaving this thread spinning.
  std::atomic<bool> returned{false};
  std::thread canceller([&] {
    while (!returned) {
      {
        // The fixture's pause callback adds to waits_ under the same mutex while this thread reads
        // it.
        std::lock_guard lock(mu_);
        if (!waits_.empty()) break;
      }
      std::this_thread::sleep_for(5ms);
    }
    ctx.cancel();
  });
  test::ConsoleCapture console;
  auto start = std::chrono::steady_clock::now();
  Result<bool> r = run(f, ctx);
  // Must precede the join: if no wait was ever recorded, the thread would otherwise loop forever.
  returned = true;
  canceller.join();
  EXPECT_TRUE(isCanceled(r.error()));
  EXPECT_EQ(r.error().text(), "context canceled");
  // The bound lies below the 1 s wait, so a wait that ran to its end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin.part")), bytes.substr(0, 1200));
}

}  // namespace
}  // namespace quillmere
