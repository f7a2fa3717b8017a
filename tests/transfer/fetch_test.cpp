/*
 * Runs whole fetch() calls against a local publisher and checks both what the user sees and what
 * is left on disk. build() serves the files and makes a catalogue and selection that match them;
 * run() passes these to fetch() with dest_ and policy_, so a test that needs another drive,
 * interval or flush sets it before run(). Faults on the publisher stall, refuse or hold back
 * single answers. Console text is compared whole where the order of events is fixed, and searched
 * for its steady parts elsewhere.
 */
#include "transfer/fetch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "base/format.h"
#include "base/hexsum.h"
#include "base/text.h"
#include "library/library.h"
#include "platform/disk.h"
#include "support/capture.h"
#include "support/child.h"
#include "support/publisher.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A small volume of its own at a fresh folder, for a drive that really fills up; why() says
// why there is none where the system cannot mount one.
class SmallDrive {
 public:
  // A test must ask mounted() before it uses path(), which is otherwise a plain folder on the
  // ordinary disk.
  explicit SmallDrive(int mib) {
    fs::create_directories(at_.sub("mnt"));
    mounted_ = test::mountSmallVolume(at_.sub("mnt"), why_, mib);
  }
  // Unmounts in the destructor body, which runs before at_ is destroyed, so the volume is gone
  // before the folder that holds it.
  ~SmallDrive() {
    if (mounted_) test::unmountVolume(at_.sub("mnt"));
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string path() const { return at_.sub("mnt"); }

 private:
  test::TempDir at_;
  bool mounted_ = false;
  std::string why_;
};

class FetchTest : public ::testing::Test {
 protected:
  // An hour between progress lines keeps them out of the console text, which several tests compare
  // exactly.
  FetchTest() { policy_.reportEvery = 1h; }

  // One collection "col" whose files are published under their own paths.
  void build(const std::vector<std::pair<std::string, std::string>>& files) {
    Group g;
    g.ID = "col";
    g.Title = "Test collection";
    g.Sources = {Source{"Publisher", "https://example.org", "CC0", "1"}};
    for (const auto& [path, bytes] : files) {
      pub_.serve("/" + path, bytes);
      File f;
      f.Path = path;
      f.Size = static_cast<int64_t>(bytes.size());
      f.SHA = hexsum(bytes);
      f.URL = pub_.url("/" + path);
      g.Files.push_back(f);
      g.Bytes += f.Size;
    }
    catalog_.Edition = "test edition";
    catalog_.Hash = hexsum("test catalog");
    catalog_.Groups = {g};
    selection_ = Selection();
    selection_.add(catalog_.Groups.front());
  }

  Error run(int jobs, const Context& root = Context()) {
    return fetch(root, catalog_, dest_, jobs, selection_, policy_);
  }

  std::string lib(const std::string& name) const { return dest_ + "/Library/" + name; }
  std::string guideLine() const {
    return "\nOffline guide   " + dest_ + test::nativeName("/Library/START.html") + "\n\n";
  }

  test::TempDir tmp_;
  // Relies on tmp_ being declared, and so constructed, first. Tests on a small drive point it
  // there instead.
  std::string dest_ = tmp_.path();
  test::Publisher pub_;
  Catalog catalog_;
  Selection selection_;
  Policy policy_;
};

TEST_F(FetchTest, FetchesEverythingThenARerunReusesTheJournal) {
  std::vector<std::pair<std::string, std::string>> files;
  int64_t total = 0;
  for (int i = 1; i <= 12; ++i) {
    // Sizes run from 991 to 1002, 11958 bytes in all, so the lines cover both sides of the step
    // from B to kB.
    files.emplace_back(format("col/f%d.bin", i),
                       std::string(static_cast<size_t>(990 + i), static_cast<char>('a' + i)));
    total += 990 + i;
  }
  build(files);
  std::string expected = guideLine();
  for (int i = 1; i <= 11; ++i)
    expected += format("  [%d/12]  %s  col/f%d.bin\n", i, human(990 + i), i);
  expected +=
      format("\n12 of 12 ready. 0 reused from the verification log. %s received.\n", human(total));
  expected += "Ready. Open Library/START.html and run verify to reread the files from disk.\n";
  {
    test::ConsoleCapture console;
    Error e = run(1);
    ASSERT_TRUE(e.ok()) << e.text();
    EXPECT_EQ(console.out(), expected);
    EXPECT_EQ(console.err(), "");
  }
  for (const auto& [path, bytes] : files) EXPECT_EQ(test::readFile(lib(path)), bytes);
  // One worker: every file came over the one connection it kept.
  std::vector<test::LoggedRequest> log = pub_.log();
  ASSERT_EQ(log.size(), 12u);
  for (const test::LoggedRequest& r : log) EXPECT_EQ(r.peer, log[0].peer) << r.path;

  // Empties the log, so that the check at the end speaks for the second run alone: with all 12
  // files in the journal, not one request may be sent.
  pub_.clear();
  test::ConsoleCapture console;
  Error e = run(3);
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(console.out(),
            guideLine() +
                "\n12 of 12 ready. 12 reused from the verification log. 0 B received.\n"
                "Ready. Open Library/START.html and run verify to reread the files from disk.\n");
  EXPECT_TRUE(pub_.log().empty());
}

TEST_F(FetchTest, FailedFileIsReportedAndTheRunGoesOn) {
  build({{"col/a.bin", std::string(3000, 'a')},
         {"col/b.bin", std::string(2000, 'b')},
         {"col/c.bin", "c"}});
  pub_.fault("/col/b.bin", "{\"status\":404}");
  test::ConsoleCapture console;
  Error e = run(2);
  EXPECT_EQ(e.text(), "1 failures. Check the messages above and rerun fetch to resume");
  EXPECT_EQ(console.err(), "FAILED  col/b.bin   publisher returned HTTP 404\n");
  // Received are 3000 + 1 = 3001 bytes, shown as 3.00 kB; the 404 adds nothing. The text is
  // searched, not compared whole, because two workers may finish in either order.
  EXPECT_NE(
      console.out().find("\n2 of 3 ready. 0 reused from the verification log. 3.00 kB received.\n"),
      std::string::npos)
      << console.out();
  // The search minds case, so the "2 of 3 ready." above does not match; only the closing line
  // would.
  EXPECT_EQ(console.out().find("Ready."), std::string::npos);
  EXPECT_TRUE(fs::exists(lib("col/a.bin")));
  EXPECT_TRUE(fs::exists(lib("col/c.bin")));
}

// An interrupt stops every transfer without failure lines and keeps what arrived.
TEST_F(FetchTest, InterruptPausesTheRun) {
  build({{"col/a.bin", std::string(4000, 'a')},
         {"col/b.bin", std::string(4000, 'b')},
         {"col/c.bin", "c"}});
  pub_.fault("/col/a.bin", "{\"stall_after\":1000,\"stall\":5}");
  pub_.fault("/col/b.bin", "{\"stall_after\":1500,\"stall\":5}");
  Context root;
  // The interrupt comes once both stalled files hold what was sent before the stall (at most
  // 10 s later, so a hung run still ends).
  std::thread interrupt([&] {
    // A partial file that does not exist yet gives -1, which is below both thresholds and keeps
    // the loop waiting.
    auto size = [&](const std::string& name) {
      std::error_code ec;
      auto n = fs::file_size(lib(name), ec);
      return ec ? -1 : static_cast<int64_t>(n);
    };
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until &&
           (size("col/a.bin.part") < 1000 || size("col/b.bin.part") < 1500)) {
      std::this_thread::sleep_for(5ms);
    }
    root.cancel();
  });
  test::ConsoleCapture console;
  // Both workers are held by the stalled files, so c.bin is not begun, and the 1000 + 1500 bytes
  // received are shown as 2.50 kB.
  Error e = run(2, root);
  interrupt.join();
  EXPECT_EQ(e.text(), "paused. Run the same command again to resume");
  EXPECT_EQ(console.err(), "");
  EXPECT_EQ(
      console.out(),
      guideLine() + "\n0 of 3 ready. 0 reused from the verification log. 2.50 kB received.\n");
  EXPECT_EQ(test::readFile(lib("col/a.bin.part")), std::string(1000, 'a'));
  EXPECT_EQ(test::readFile(lib("col/b.bin.part")), std::string(1500, 'b'));
  EXPECT_FALSE(fs::exists(lib("col/c.bin.part")));
}

TEST_F(FetchTest, SecondRunOnALockedLibraryIsRefusedAtOnce) {
  build({{"col/a.bin", "a"}});
  Result<ConfinedDir> library = archiveRoot(dest_, true);
  ASSERT_TRUE(library.ok());
  // The test takes the lock itself and keeps it in held until it returns, so run() meets a library
  // that is in use.
  Result<OpenFile> held = openRecord(*library, kLockFile);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(lock(*held).ok());
  test::ConsoleCapture console;
  Error e = run(1);
  EXPECT_EQ(e.text(),
            "cannot lock Library. Close other builders or check filesystem locking support (" +
                test::sysFailure("lock", kLockFile, test::SysFailure::kLockHeld).text() + ")");
  EXPECT_EQ(console.out(), "");
  EXPECT_FALSE(fs::exists(lib(kJournalFile)));
  EXPECT_TRUE(pub_.log().empty());
}

TEST_F(FetchTest, PrintsAProgressLineEachInterval) {
  build({{"col/a.bin", std::string(3000, 'a')}});
  pub_.fault("/col/a.bin", "{\"stall_after\":1000,\"stall\":0.5}");
  policy_.reportEvery = 100ms;
  test::ConsoleCapture console;
  Error e = run(1);
  ASSERT_TRUE(e.ok()) << e.text();
  // The line is printed during the stall, when 1000 of the 3000 bytes are in. The speed depends on
  // timing, so the pattern leaves it open.
  std::regex line(
      R"(  0/1 ready   0 B complete   1\.00 kB received   [0-9.]+ (B|kB)/s   0 failed\n)");
  EXPECT_TRUE(std::regex_search(console.out(), line)) << console.out();
}

// A thread the system refuses (no room for its stack) ends the run with its error before any
// file is handed over.
TEST_F(FetchTest, RefusedThreadEndsTheRunWithItsError) {
  if (!test::childrenCanBeLimited()) GTEST_SKIP() << "no child process can be limited here";
  if (test::sanitizedBuild()) GTEST_SKIP() << "the sanitizer's own mappings break the limit";
  build({{"col/a.bin", "a"}});
  std::string outcome = test::inChild([&] {
    if (!test::limitAddressSpaceGrowth(6 << 20)) return std::string("no limit");
    test::ThreadStarvation starved;
    if (!starved.reached()) return std::string("threads never refused");
    test::ConsoleCapture console;
    // The error and the standard error text travel back in one string, as the capture lives in the
    // child. The expected text ends right after the line break, which means that no failure line
    // was printed.
    return run(2).text() + "\n" + console.err();
  });
  EXPECT_EQ(outcome, "cannot start the progress reporter (resource temporarily unavailable)\n");
  EXPECT_FALSE(fs::exists(lib("col/a.bin")));
  EXPECT_TRUE(pub_.log().empty());
}

// A full disk is a path error: one failure line, no further files, the partial file stays.
TEST_F(FetchTest, FullDiskStopsTheRunWithOneFailure) {
  // Must be large enough to pass the free space check that stops the run on the 1 MiB drive
  // further down.
  SmallDrive drive(140);
  if (!drive.mounted()) GTEST_SKIP() << drive.why();
  dest_ = drive.path();
  std::string a(2 << 20, 'a');
  build({{"col/a.bin", a}, {"col/b.bin", std::string(2 << 20, 'b')}, {"col/c.bin", "c"}});
  // The drive fills while a.bin waits for its answer; b.bin's answer comes too late to matter.
  pub_.fault("/col/a.bin", "{\"wait_for\":\"full\"}");
  pub_.fault("/col/b.bin", "{\"wait_for\":\"never\"}");
  std::thread filler([&] {
    // Waits up to 1000 * 10 ms = 10 s for the request for a.bin, so the drive is filled only after
    // the run has passed its check of free space.
    for (int i = 0; i < 1000 && pub_.log("/col/a.bin").empty(); ++i)
      std::this_thread::sleep_for(10ms);
    Result<int64_t> room = freeBytes(dest_);
    if (room.ok()) {
      // Leaves about 300000 bytes, less than the 2097152 of a.bin, so its write fails part way.
      test::writeFile(dest_ + "/filler", std::string(static_cast<size_t>(*room - 300000), 'f'));
    } else {
      ADD_FAILURE() << room.error().text();
    }
    // Released even when the free space could not be read, or the answer for a.bin would stay held
    // back.
    pub_.release("full");
  });
  test::ConsoleCapture console;
  Error e = run(2);
  filler.join();
  EXPECT_EQ(e.text(), "1 failures. Check the messages above and rerun fetch to resume");
  // b.bin is still waiting when a.bin fails, and is stopped without a line of its own.
  EXPECT_EQ(console.err(),
            "FAILED  col/a.bin   " +
                test::sysFailure("write", "col/a.bin.part", test::SysFailure::kDiskFull).text() +
                "\n");
  EXPECT_NE(console.out().find("\n0 of 3 ready. 0 reused from the verification log. "),
            std::string::npos);
  EXPECT_TRUE(fs::exists(lib("col/a.bin.part")));
  EXPECT_FALSE(fs::exists(lib("col/a.bin")));
  EXPECT_TRUE(pub_.log("/col/c.bin").empty());
}

// Files are finished while their workers fetch the next ones. A flush that fails (made here by
// a seam, while other files are being flushed too) is a path error: the file's bytes are set
// aside under the rejected name and get no journal line, and no file ever takes its final name
// or a journal line without a flush that succeeded.
TEST_F(FetchTest, FailedFlushAmongConcurrentCompletionsNeverGivesAFinalName) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 1; i <= 24; ++i) {
    files.emplace_back(format("col/f%d.bin", i), std::string(2000 + i, static_cast<char>('a' + i)));
  }
  build(files);
  const std::string failing = "col/f6.bin.part";
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;             // guarded by mu
  std::set<std::string> done;  // names flushed successfully, guarded by mu
  // Runs on several threads at once. The mutex guards the counter and the set but is released
  // around sync(); held there, it would let only one flush run at a time. The failing file waits
  // until two others have started as well, for 10 s at most.
  policy_.syncFile = [&](OpenFile& file) {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    if (file.name() == failing) {
      // Fail only while other files are being finished as well.
      cv.wait_for(lock, 10s, [&] { return started >= 3; });
      return Error::pathFailure("sync", file.name(), "input/output error");
    }
    lock.unlock();
    Error e = file.sync();
    lock.lock();
    if (e.ok()) done.insert(file.name());
    return e;
  };
  test::ConsoleCapture console;
  Error e = run(6);
  EXPECT_EQ(e.text(), "1 failures. Check the messages above and rerun fetch to resume");
  // The list counts from 0, so files[5] is f6. The name ends in the first 12 digits of its hash.
  std::string rejected = failing + ".rejected-" + hexsum(files[5].second).substr(0, 12);
  EXPECT_EQ(console.err(),
            "FAILED  col/f6.bin   partial file could not be flushed to the disk; its bytes were "
            "set aside in " +
                test::nativeName(rejected) +
                ". Check the drive and rerun fetch (sync col/f6.bin.part: input/output error)\n");
  EXPECT_GE(started, 3);
  EXPECT_FALSE(fs::exists(lib("col/f6.bin")));
  EXPECT_EQ(test::readFile(lib(rejected)), files[5].second);

  std::string journal = test::readFile(lib(kJournalFile));
  // How many files are finished when the failure stops the run varies, so each is judged by what
  // is found: a final name needs a successful flush, the right bytes and a journal line, and a
  // file without one must have no journal line. The summary has to agree with the count.
  int finals = 0;
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    // The closing quote keeps longer names that begin with this path, such as its .part, from
    // matching.
    bool stamped = journal.find("\"" + path + "\"") != std::string::npos;
    if (fs::exists(lib(path))) {
      ++finals;
      EXPECT_EQ(done.count(path + ".part"), 1u);
      EXPECT_EQ(test::readFile(lib(path)), bytes);
      EXPECT_TRUE(stamped);
    } else {
      EXPECT_FALSE(stamped);
    }
  }
  EXPECT_NE(console.out().find(format("\n%d of 24 ready. ", finals)), std::string::npos)
      << console.out();
}

TEST_F(FetchTest, FreeSpaceBelowTheMarginStopsBeforeAnyTransfer) {
  SmallDrive drive(1);
  if (!drive.mounted()) GTEST_SKIP() << drive.why();
  dest_ = drive.path();
  build({{"col/a.bin", "a"}});
  test::ConsoleCapture console;
  EXPECT_EQ(run(1).text(), "free space changed. Check the drive and try again");
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dest_))
    names.push_back(entry.path().string());
  // Directory iteration has no fixed order, so the names are sorted. Finding just the folder and
  // the lock file shows that the run stopped before it made a journal.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{dest_ + "/Library", lib(kLockFile)}));
}

}  // namespace
}  // namespace quillmere
