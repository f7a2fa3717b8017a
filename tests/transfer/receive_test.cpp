#include "transfer/receive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/hexsum.h"
#include "library/journal.h"
#include "library/library.h"
#include "platform/confined_testing.h"
#include "support/capture.h"
#include "support/failing_disk.h"
#include "support/publisher.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "transfer/client.h"
#include "transfer/progress.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The same arguments give the same bytes, and a shorter result is a prefix of a longer one with
// the same seed, so content(10) is a valid start of content(100).
std::string content(size_t n, int seed = 7) {
  std::string s(n, '\0');
  // The i / 251 term breaks the period of 256: with seed 7, byte 0 is 7 but byte 256 is 8. A part
  // appended at a wrong offset therefore changes the digest.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xff);
  return s;
}

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openLibrary(tmp_.path());
    Policy policy;
    policy.headerTimeout = 2s;
    policy.idleTimeout = 2s;
    // Waits are recorded, not spent; a test that needs a real wait sets realWaits_.
    policy.pause = [this](const Context& ctx, std::chrono::nanoseconds d) {
      {
        std::lock_guard lock(mu_);
        waits_.push_back(d);
      }
      if (onPause_) onPause_();
      return realWaits_ ? ctx.sleepFor(d) : ctx.err();
    };
    client_ = makeClient(policy).value();
  }
  void TearDown() override { failSyncOf(""); }

  // The library and its journal beneath destination, in place of the ones open before.
  void openLibrary(const std::string& destination) {
    journal_.reset();
    Result<ConfinedDir> opened = archiveRoot(destination, true);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    library_ = std::move(*opened);
    Result<std::unique_ptr<journal>> j = openJournal(library_);
    ASSERT_TRUE(j.ok()) << j.error().text();
    journal_ = std::move(*j);
  }

  // The record describes the bytes given here. A test that serves others at /f.bin afterwards gets
  // a digest mismatch.
  File publish(const std::string& bytes, std::vector<std::string> mirrors = {}) {
    pub_.serve("/f.bin", bytes);
    File f;
    f.Path = "col/sub/f.bin";
    f.Size = static_cast<int64_t>(bytes.size());
    f.SHA = hexsum(bytes);
    f.URL = pub_.url("/f.bin");
    f.Mirrors = std::move(mirrors);
    return f;
  }

  // The result is true when the journal vouched for the file, and false when it was fetched or
  // read in full. In the false case the caller still has to write the journal line, as the first
  // test does with mark.
  Result<bool> run(const File& f, const Context& ctx = Context()) {
    return receive(ctx, library_, *journal_, *client_, counters_, f);
  }

  std::string lib(const std::string& name) const { return tmp_.sub("Library/" + name); }
  // symlink_status does not follow links, so a dangling link counts as present too.
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(lib(name))); }
  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(lib(name)).parent_path());
    test::writeFile(lib(name), bytes);
  }

  test::TempDir tmp_;
  test::Publisher pub_;
  ConfinedDir library_;
  std::unique_ptr<journal> journal_;
  std::unique_ptr<Client> client_;
  progress counters_;
  std::mutex mu_;
  std::vector<std::chrono::nanoseconds> waits_;  // guarded by mu_
  bool realWaits_ = false;
  std::function<void()> onPause_;  // called at the start of each wait
};

TEST_F(ReceiveTest, FetchesNewFileToItsFinalNameAndJournalThenVouchesForIt) {
  std::string bytes = content(900000);
  File f = publish(bytes);
  test::ConsoleCapture console;
  Result<bool> r = run(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(*r);
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin")), bytes);
  EXPECT_FALSE(exists("col/sub/f.bin.part"));
  test::expectBits(lib("col/sub/f.bin"), 0644);
  EXPECT_EQ(console.err(), "");

  ASSERT_TRUE(journal_->mark(library_, false, f).ok());
  pub_.clear();
  r = run(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(pub_.log().empty());
  EXPECT_FALSE(exists("col/sub/f.bin.part"));
}

TEST_F(ReceiveTest, PresentFileOutsideTheJournalIsCheckedInFullAndNeverTouched) {
  std::string bytes = content(5000);
  File f = publish(bytes);
  put("col/sub/f.bin", bytes);
  Result<bool> r = run(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(*r);

  // One byte short, 4999 instead of 5000, so the size alone settles it. The file is not replaced,
  // even though the publisher could supply the right bytes.
  put("col/sub/f.bin", bytes.substr(1));
  r = run(f);
  EXPECT_EQ(
      r.error().text(),
      "existing file was left untouched. Move it aside and retry (unexpected size or file type)");
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin")), bytes.substr(1));
  EXPECT_FALSE(exists("col/sub/f.bin.part"));
  EXPECT_TRUE(pub_.log().empty());
}

TEST_F(ReceiveTest, ResumesFromThePartialLength) {
  std::string bytes = content(700000);
  File f = publish(bytes);
  put("col/sub/f.bin.part", bytes.substr(0, 300001));
  Result<bool> r = run(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin")), bytes);
  std::vector<test::LoggedRequest> log = pub_.log("/f.bin");
  ASSERT_EQ(log.size(), 1u);
  // Range offsets count from zero, so the length already held is also the first byte needed. Only
  // the remaining 399999 bytes count as network traffic.
  EXPECT_EQ(log[0].header("Range"), "bytes=300001-");
  EXPECT_EQ(counters_.network.load(), 700000 - 300001);
}

// Complete partial files, and empty entries, are decided by the digest without a request.
TEST_F(ReceiveTest, CompletePartialOrEmptyEntryNeedsNoRequest) {
  std::string bytes = content(3000);
  File f = publish(bytes);
  put("col/sub/f.bin.part", bytes);
  ASSERT_TRUE(run(f).ok());
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin")), bytes);

  // Same URL but another path, so this is a separate file of size 0; the empty log at the end
  // covers both cases.
  File empty = publish("");
  empty.Path = "col/empty.txt";
  Result<bool> r = run(empty);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(test::readFile(lib("col/empty.txt")), "");
  EXPECT_FALSE(exists("col/empty.txt.part"));
  EXPECT_TRUE(pub_.log().empty());
}

// A failed flush, after a failed attempt or before the final name, may leave other bytes on
// the disk than the digest covers while the cache still serves the right ones: the bytes are
// set aside and the file ends with the flush's path error, so that no run names them.
TEST_F(ReceiveTest, FailedFlushSetsTheBytesAsideAndEndsTheFile) {
  struct Case {
    const char* name;
    const char* fault;
    size_t held;
  } cases[] = {
      {"after a failed attempt", "{\"drop_after\":30000}", 30000},
      {"before the final name", nullptr, 70000},
  };
  const std::string bytes = content(70000);
  const std::string syncFailure =
      test::sysFailure("sync", "col/sub/f.bin.part", test::SysFailure::kSyncFails).text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib("col"));
    pub_.clear();
    waits_.clear();
    File f = publish(bytes);
    if (c.fault != nullptr) pub_.fault("/f.bin", c.fault);
    failSyncOf("col/sub/f.bin.part");
    test::ConsoleCapture console;
    Result<bool> r = run(f);
    failSyncOf("");
    std::string rejected =
        "col/sub/f.bin.part.rejected-" + hexsum(bytes.substr(0, c.held)).substr(0, 12);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "partial file could not be flushed to the disk; its bytes were set aside in " +
                  test::nativeName(rejected) + ". Check the drive and rerun fetch (" + syncFailure +
                  ")");
    EXPECT_TRUE(isPathError(r.error()));
    EXPECT_EQ(console.err(), "");
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(test::readFile(lib(rejected)), bytes.substr(0, c.held));
    EXPECT_FALSE(exists("col/sub/f.bin.part"));
    EXPECT_FALSE(exists("col/sub/f.bin"));

    // The next run starts afresh: none of the set-aside bytes is read again.
    pub_.clear();
    r = run(f);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(test::readFile(lib("col/sub/f.bin")), bytes);
    std::vector<test::LoggedRequest> log = pub_.log("/f.bin");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].has("Range"));
  }

  // With the rejected name taken the bytes stay where they are, and the message says so.
  fs::remove_all(lib("col"));
  put("col/sub/f.bin.part", bytes);
  put("col/sub/f.bin.part.rejected-" + hexsum(bytes).substr(0, 12), "");
  failSyncOf("col/sub/f.bin.part");
  Result<bool> r = run(publish(bytes));
  failSyncOf("");
  EXPECT_EQ(r.ok() ? "" : r.error().text(),
            "partial file could not be flushed to the disk. Check the drive and move the .part "
            "file aside (" +
                syncFailure + ")");
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin.part")), bytes);
  EXPECT_FALSE(exists("col/sub/f.bin"));
}

// The same on a real disk whose write-back fails: the publisher drops the connection half way
// and the space comes back during the wait that would follow. A flush error that went unseen
// there let the next attempt's final flush succeed and the final name hold bytes that never
// reached the disk.
TEST_F(ReceiveTest, FailedWriteBackOnARealDiskNamesNothing) {
  test::FailingDisk disk;
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  openLibrary(disk.path());
  const std::string bytes = content(3 << 20);
  File f = publish(bytes);
  pub_.fault("/f.bin", "{\"drop_after\":1572864}");
  disk.fill();
  onPause_ = [&] { disk.free(); };
  test::ConsoleCapture console;
  Result<bool> r = run(f);
  disk.free();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isPathError(r.error()));
  // The loop device passes on the backing file's error: EIO, or ENOSPC on newer kernels.
  EXPECT_TRUE(r.error().text().starts_with("partial file could not be flushed to the disk; ") &&
              r.error().text().find("(sync col/sub/f.bin.part: ") != std::string::npos)
      << r.error().text();
  EXPECT_EQ(console.err(), "");
  EXPECT_FALSE(fs::exists(disk.path() + "/Library/col/sub/f.bin"));
  EXPECT_FALSE(fs::exists(disk.path() + "/Library/col/sub/f.bin.part"));

  pub_.clear();
  r = run(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
  journal_.reset();
  library_.close().ignore();
  disk.remount();
  EXPECT_TRUE(test::readFile(disk.path() + "/Library/col/sub/f.bin") == bytes);
}

TEST_F(ReceiveTest, WrongBytesTakeTheRejectedNameFromTheirActualDigest) {
  std::string bytes = content(4000);
  File f = publish(bytes);
  std::string other = content(4000, 99);
  pub_.serve("/f.bin", other);
  Result<bool> r = run(f);
  std::string rejected = "col/sub/f.bin.part.rejected-" + hexsum(other).substr(0, 12);
  EXPECT_EQ(r.error().text(),
            "SHA-256 mismatch. Unverified bytes retained in " + test::nativeName(rejected));
  EXPECT_EQ(test::readFile(lib(rejected)), other);
  EXPECT_FALSE(exists("col/sub/f.bin"));
  EXPECT_FALSE(exists("col/sub/f.bin.part"));

  // When the rejected name is taken, the bytes stay under the partial name.
  r = run(f);
  EXPECT_EQ(r.error().text(), "SHA-256 mismatch. Move the .part file aside");
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin.part")), other);
  EXPECT_FALSE(exists("col/sub/f.bin"));
}

TEST_F(ReceiveTest, RefusesPartialFilesItMustNotAppendTo) {
  File f = publish(content(100));
  // One byte more than the 100 expected, which no resume could turn into the right file.
  put("col/sub/f.bin.part", content(101));
  EXPECT_EQ(run(f).error().text(), "partial file is too large");
  fs::remove(lib("col/sub/f.bin.part"));
  put("col/sub/f.bin.part", content(10));
  // Both names share one file, so appending to the partial file would change the other name as
  // well. The ten bytes are a correct start, which leaves the second link as the only reason to
  // refuse.
  fs::create_hard_link(lib("col/sub/f.bin.part"), tmp_.sub("elsewhere"));
  EXPECT_EQ(run(f).error().text(), "refusing to append to a hard link");
  EXPECT_EQ(test::readFile(tmp_.sub("elsewhere")), content(10));
  EXPECT_TRUE(pub_.log().empty());
}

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
  pub_.clear();
  pub_.serve("/mirror.bin", content(2000));
  // With a second source left to try, even a permanent status leads to a retry, and the mirror
  // serves the same bytes.
  f.Mirrors = {pub_.url("/mirror.bin")};
  test::ConsoleCapture console;
  pub_.fault("/f.bin", "{\"status\":410}");
  Result<bool> r = run(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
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
    // A file left by the previous case would be accepted without a request and spoil the counts.
    fs::remove_all(lib("col"));
    pub_.clear();
    File f = publish(content(1500));
    pub_.fault("/f.bin", format("{\"status\":%d}", c.code));
    test::ConsoleCapture console;
    Result<bool> r = run(f);
    std::string status = format("publisher returned HTTP %d", c.code);
    if (c.givesUp) {
      EXPECT_EQ(r.ok() ? "" : r.error().text(), status);
      EXPECT_EQ(console.err(), "");
      EXPECT_EQ(pub_.log().size(), 1u);
    } else {
      EXPECT_TRUE(r.ok()) << r.error().text();
      EXPECT_NE(console.err().find("col/sub/f.bin   " + status + "\n"), std::string::npos)
          << console.err();
      // A fault is used up by one request, so the second attempt gets the file.
      EXPECT_EQ(pub_.log().size(), 2u);
    }
    EXPECT_EQ(exists("col/sub/f.bin"), !c.givesUp);
  }
}

// Without a request from the publisher the wait starts at 1 s and doubles, except after a 429,
// where it is 30 s. Six attempts are the limit, so six failures give five waits: 1, 2, 4, 8 and 16
// s. A requested wait is taken as given: 3700 s is 3600 + 60 + 40, printed as 1h1m40s.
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
    waits_.clear();
    File f = publish(content(3000));
    // Faults queue up and are spent one per request, in order.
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
  // The log is cleared for each case, so this reads the last one; the dropped connection has to
  // stay at the end of the table.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].header("Range"), "bytes=1000-");
}

// A certificate the machine does not trust is no passing fault: like a permanent status it
// ends the file once every source was tried, and its text keeps the library's words.
TEST_F(ReceiveTest, UntrustedCertificatesEndTheFileOnceEverySourceWasTried) {
  const std::string advice =
      "Check the system clock and the address, or trust the publisher's authority in the "
      "system's certificate store or with SSL_CERT_FILE set to a PEM bundle";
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
    f.URL = format("https://%s:%d/f.bin", c.host, pub_.port());
    test::ConsoleCapture console;
    Result<bool> r = run(f);
    EXPECT_EQ(r.ok() ? "" : r.error().text(), c.error);
    EXPECT_TRUE(isUntrustedCertificate(r.error()));
    EXPECT_EQ(console.err(), "");
    EXPECT_TRUE(waits_.empty());
    EXPECT_FALSE(exists("col/sub/f.bin"));
  }
  EXPECT_TRUE(pub_.log().empty());

  // A mirror is still tried, once.
  fs::remove_all(lib("col"));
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
  // The refused address comes first and the HTTPS one is the mirror. The refusal costs an attempt
  // and the usual first wait of 1 s.
  f.URL = pub_.plainUrl("/f.bin");
  test::ConsoleCapture console;
  Result<bool> r = run(f);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(console.err(),
            "  Retry in 1s   col/sub/f.bin   only HTTPS publisher URLs are permitted\n");
  for (const test::LoggedRequest& req : pub_.log()) EXPECT_EQ(req.scheme, "https");
}

// A failure after the last byte arrived is not retried; the next run proves the bytes.
TEST_F(ReceiveTest, FailureAfterTheLastByteIsProvedByTheNextRun) {
  std::string bytes = content(3000);
  File f = publish(bytes);
  // The answer carries no length, so the surplus shows only when more arrives after byte 3000. The
  // five extra bytes are not written to the partial file.
  pub_.fault("/f.bin", "{\"no_length\":true,\"extra\":5}");
  test::ConsoleCapture console;
  EXPECT_EQ(run(f).error().text(), "publisher sent unexpected extra data");
  EXPECT_EQ(console.err(), "");
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin.part")), bytes);
  pub_.clear();
  ASSERT_TRUE(run(f).ok());
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin")), bytes);
  EXPECT_TRUE(pub_.log().empty());
}

TEST_F(ReceiveTest, CancellationEndsAWaitAtOnceKeepingTheBytes) {
  std::string bytes = content(3000);
  File f = publish(bytes);
  pub_.fault("/f.bin", "{\"drop_after\":1200}");
  // The wait after the drop would really last 1 s, which the 900 ms limit below is measured
  // against.
  realWaits_ = true;
  Context ctx;
  std::thread canceller([&] {
    while (true) {
      {
        // Cancelling only after a wait has been recorded makes sure that the 1200 bytes have
        // arrived and the transfer itself is over.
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
  // The thread uses ctx and the fixture, so it is joined before a check can leave the test.
  canceller.join();
  EXPECT_TRUE(isCanceled(r.error()));
  EXPECT_EQ(r.error().text(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(test::readFile(lib("col/sub/f.bin.part")), bytes.substr(0, 1200));
}

}  // namespace
}  // namespace quillmere
