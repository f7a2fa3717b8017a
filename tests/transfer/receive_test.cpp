#include "transfer/receive.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hexsum.h"
#include "library/journal.h"
#include "platform/confined_testing.h"
#include "receive_fixture.h"
#include "support/capture.h"
#include "support/failing_disk.h"
#include "support/publisher.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "transfer/progress.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::content;
using test::ReceiveTest;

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
  put("col/sub/f.bin.part", content(101));
  EXPECT_EQ(run(f).error().text(), "partial file is too large");
  fs::remove(lib("col/sub/f.bin.part"));
  put("col/sub/f.bin.part", content(10));
  fs::create_hard_link(lib("col/sub/f.bin.part"), tmp_.sub("elsewhere"));
  EXPECT_EQ(run(f).error().text(), "refusing to append to a hard link");
  EXPECT_EQ(test::readFile(tmp_.sub("elsewhere")), content(10));
  EXPECT_TRUE(pub_.log().empty());
}

}  // namespace
}  // namespace quillmere
