/*
 * Runs verifyLocal over small libraries built on the real file system and compares the returned
 * error and the captured console text with what is expected. A test writes files beneath Library,
 * adds catalog records to a selection and, where it wants a failure, makes the disk and the record
 * disagree. Records can also be made for files that were never written. The fixture holds the
 * temporary folder and the context, which are new for each test. Two tests interfere while a
 * digest is under way, through a second thread that waits until the file is being read.
 */
#include "library/verify.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/hexsum.h"
#include "support/capture.h"
#include "support/held_selection.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::TempDir;
using test::writeFile;

constexpr char kAllGood[] = "Every selected file matches the catalog.\n";

// Takes size and digest from the bytes given and never touches the disk, so a record can describe
// a file that is absent or that holds something else.
File entry(const std::string& path, const std::string& bytes) {
  File f;
  f.Path = path;
  f.Size = static_cast<int64_t>(bytes.size());
  f.SHA = hexsum(bytes);
  return f;
}

// Every entry beneath dir with its type, size and modification time, in path order.
using Snapshot = std::vector<std::pair<std::string, std::string>>;
Snapshot snapshot(const std::string& dir) {
  Snapshot out;
  // The iterator lists a link to a folder but does not descend into it, so files behind such a
  // link appear once, under their real folder.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.emplace_back(e.path().string(), test::entryFacts(e.path().string()));
  }
  // The order of directory iteration is unspecified; without the sort, two snapshots of an
  // unchanged tree could differ.
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest builds a new fixture for each test, so files left behind or a cancelled ctx_ cannot
// reach the next one.
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(lib("docs")); }
  // Selection paths are relative to Library, while verifyLocal is given the folder that contains
  // it; this adds the part between them for direct work on the disk.
  std::string lib(const std::string& path) const { return tmp_.sub("Library/" + path); }
  // Puts bytes at path and returns its catalog record.
  File put(const std::string& path, const std::string& bytes) {
    writeFile(lib(path), bytes);
    return entry(path, bytes);
  }
  TempDir tmp_;
  Context ctx_;
};

TEST_F(VerifyTest, ReportsEveryBadFileAndChangesNothing) {
  test::HeldSelection sel;
  sel.addFile(put("docs/good.txt", "good"));
  // The disk holds four bytes and the record says five, while the digest still fits the four, so
  // only the size check can fail.
  File shorter = put("docs/short.txt", "shor");
  shorter.Size = 5;
  sel.addFile(shorter);
  // "altered" and "Altered" are both seven bytes long, so the size check passes and only the
  // digest tells them apart.
  File altered = put("docs/altered.txt", "altered");
  altered.SHA = hexsum("Altered");
  sel.addFile(altered);
  writeFile(lib("docs/missing.txt.part"), "miss");  // a leftover partial file plays no part
  sel.addFile(entry("docs/missing.txt", "missing"));
  // Entries that this system cannot make stay out of the selection and of the expected lines.
  test::Unmade unmade;
  // The link leads to a file whose size and digest fit the record, so the failure can only come
  // from refusing the link itself.
  if (test::makeFileLink("good.txt", lib("docs/link.txt"))) {
    sel.addFile(entry("docs/link.txt", "good"));
  } else {
    unmade.insert("docs/link.txt");
  }
  fs::create_directory(lib("docs/dir"));
  sel.addFile(entry("docs/dir", ""));
  // Opening a pipe for reading normally waits for a writer, and there is none here: a check that
  // simply opened it would hang the test.
  if (test::makeFifo(lib("docs/pipe"))) {
    sel.addFile(entry("docs/pipe", ""));
  } else {
    unmade.insert("docs/pipe");
  }
  // A regular file stands where the record's path needs a folder.
  writeFile(lib("plain"), "");
  sel.addFile(entry("plain/x.txt", "x"));
  // docs/good.txt matches when reached directly, so this failure comes from the linked folder in
  // the path.
  if (test::makeDirLink("docs", lib("linked"))) {
    sel.addFile(entry("linked/good.txt", "good"));
  } else {
    unmade.insert("linked");
  }
  sel.addFile(entry("gone/x.txt", "x"));
  sel.addFile(put("docs/empty.txt", ""));
  sel.addFile(put("docs/last.bin", std::string(600000, 'z')));
  writeFile(lib(".quillmere-verified.jsonl"), "");
  Snapshot before = snapshot(tmp_.path());

  ConsoleCapture cap;
  Error e = verifyLocal(ctx_, tmp_.path(), sel);
  // Listed in the order the records were added, because the report is compared as one text and
  // must follow the selection's order.
  const std::pair<std::string, std::string> failures[] = {
      {"docs/short.txt", "unexpected size or file type"},
      {"docs/altered.txt", "SHA-256 mismatch"},
      {"docs/missing.txt",
       test::sysFailure("open", "docs/missing.txt", test::SysFailure::kNotFound).text()},
      {"docs/link.txt", "unsafe or non-regular file at docs/link.txt"},
      {"docs/dir", "unsafe or non-regular file at docs/dir"},
      {"docs/pipe", "unsafe or non-regular file at docs/pipe"},
      {"plain/x.txt", "unsafe directory at plain"},
      {"linked/good.txt", "unsafe directory at linked"},
      {"gone/x.txt", test::sysFailure("open", "gone/x.txt", test::SysFailure::kNotFound).text()},
  };
  std::string lines;
  int failed = 0;
  for (const auto& [path, reason] : failures) {
    // The second lookup takes the first path element, so "linked" in the set also drops
    // "linked/good.txt". For "docs/link.txt" it looks up "docs", which is never put in the set,
    // and the first lookup decides.
    if (unmade.contains(path) || unmade.contains(path.substr(0, path.find('/')))) continue;
    lines += "CHECK FAILED  " + path + "   " + reason + "\n";
    ++failed;
  }
  // Where every entry could be made, 9 fail and 12 are checked. The three that pass hold 4 + 0 +
  // 600000 bytes, printed as 600.00 kB.
  const int checked = failed + 3;  // good.txt, empty.txt and last.bin pass
  EXPECT_EQ(e.text(), std::to_string(failed) +
                          " files missing or damaged. Move damaged files aside and rerun fetch");
  EXPECT_EQ(cap.out(), "  Verified 600.00 kB  \u2022  " + std::to_string(checked) + " / " +
                           std::to_string(checked) + " files checked\n");
  EXPECT_EQ(cap.err(), lines);
  EXPECT_EQ(snapshot(tmp_.path()), before);
  // Comes last, so the comparisons above have been made even where some entries could not be.
  test::skipUnmade(unmade);
}

// The bytes count only files that passed; the checked count includes failures.
// Folders stay open while their files come up again; files of folders that alternate, with
// the same names in each, are each proved in their own folder.
TEST_F(VerifyTest, FilesOfAlternatingFoldersAreProvedInTheirOwnFolder) {
  // Each file holds its own path as its content, so reading a file of the same name in another
  // folder would give a different digest.
  test::HeldSelection sel;
  fs::create_directories(lib("docs/a/deeper"));
  fs::create_directories(lib("docs/b"));
  for (int round = 0; round < 2; ++round) {
    for (const char* dir : {"docs/a", "docs/b", "docs/a/deeper"}) {
      std::string name = std::string(dir) + "/x" + std::to_string(round);
      sel.addFile(put(name, name));
    }
  }
  sel.addFile(put("top.txt", "top"));
  // Both texts are nine bytes long, so the size fits. Looking in docs/b by mistake would make this
  // record pass; the one expected failure shows that docs/a was read. The same path was already
  // added with its true record, which must still pass.
  File swapped = entry("docs/a/x1", "docs/b/x1");  // the bytes of the other folder's file
  sel.addFile(swapped);
  ConsoleCapture cap;
  Error e = verifyLocal(ctx_, tmp_.path(), sel);
  EXPECT_EQ(e.text(), "1 files missing or damaged. Move damaged files aside and rerun fetch");
  EXPECT_EQ(cap.err(), "CHECK FAILED  docs/a/x1   SHA-256 mismatch\n");
}

TEST_F(VerifyTest, ReportLinesFollowThePolicyInterval) {
  test::HeldSelection sel;
  sel.addFile(put("docs/a.txt", "aaaa"));
  File bad = put("docs/b.txt", "bbbb");
  bad.SHA = hexsum("other");
  sel.addFile(bad);
  sel.addFile(put("docs/c.txt", std::string(1000, 'c')));
  struct Row {
    const char* name;
    // With -1 ns a line is due after each file; with the default interval these small files yield
    // just the closing line.
    std::chrono::nanoseconds interval;
    const char* out;
  } rows[] = {
      {"default", kVerifyReportInterval, "  Verified 1.00 kB  \u2022  3 / 3 files checked\n"},
      {"every file", std::chrono::nanoseconds(-1),
       "  Verified 4 B  \u2022  1 / 3 files checked\n"
       "  Verified 4 B  \u2022  2 / 3 files checked\n"
       "  Verified 1.00 kB  \u2022  3 / 3 files checked\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ConsoleCapture cap;
    Error e = verifyLocal(ctx_, tmp_.path(), sel, VerifyPolicy{r.interval});
    EXPECT_EQ(e.text(), "1 files missing or damaged. Move damaged files aside and rerun fetch");
    EXPECT_EQ(cap.out(), r.out);
    EXPECT_EQ(cap.err(), "CHECK FAILED  docs/b.txt   SHA-256 mismatch\n");
  }
}

TEST_F(VerifyTest, AllGoodEndsWithTheVerdict) {
  test::HeldSelection sel;
  sel.addFile(put("docs/a.txt", "aaaa"));
  // One byte more than 1 MiB; with the other file's four bytes the total is 1048581, which in
  // decimal units reads 1.05 MB.
  sel.addFile(put("docs/b.txt", std::string(1048577, 'b')));
  ConsoleCapture cap;
  Error e = verifyLocal(ctx_, tmp_.path(), sel);
  EXPECT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(cap.out(), std::string("  Verified 1.05 MB  \u2022  2 / 2 files checked\n") + kAllGood);
  EXPECT_EQ(cap.err(), "");
}

TEST_F(VerifyTest, LibraryThatCannotBeOpenedStopsBeforeAnyLine) {
  test::HeldSelection sel;
  sel.addFile(entry("docs/a.txt", "aaaa"));
  // Renamed rather than deleted, so that the second half has a real folder for the link to lead
  // to.
  fs::rename(tmp_.sub("Library"), tmp_.sub("real"));
  {
    ConsoleCapture cap;
    Error e = verifyLocal(ctx_, tmp_.path(), sel);
    EXPECT_TRUE(isNotFound(e));
    EXPECT_EQ(e.text(), test::sysFailure("lstat", "Library", test::SysFailure::kNotFound).text());
    EXPECT_EQ(cap.out() + cap.err(), "");
  }
  if (!test::makeDirLink("real", tmp_.sub("Library"))) {
    GTEST_SKIP() << "this system made no symbolic link for Library";
  }
  {
    ConsoleCapture cap;
    // The link leads to a usable folder, yet Library itself must not be a link.
    EXPECT_EQ(verifyLocal(ctx_, tmp_.path(), sel).text(), "Library must be a real directory");
    EXPECT_EQ(cap.out() + cap.err(), "");
  }
}

TEST_F(VerifyTest, CancellationBeforeAFileEndsAtOnce) {
  test::HeldSelection sel;
  sel.addFile(put("docs/a.txt", "aaaa"));
  ctx_.cancel();
  ConsoleCapture cap;
  Error e = verifyLocal(ctx_, tmp_.path(), sel);
  EXPECT_TRUE(isCanceled(e));
  // Not even a failure line is printed for the file that was never begun.
  EXPECT_EQ(cap.out() + cap.err(), "");
}

// Runs verifyLocal while a second thread calls act once the digest of the file at path has
// read its first block.
Error verifyWhileDigesting(const Context& ctx, const std::string& destination, const Selection& sel,
                           const std::string& path, const std::function<void()>& act) {
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    // fs::canonical throws for a path that does not exist, and an exception that leaves a thread
    // ends the program, so the file must be there before the call.
    std::string real = fs::canonical(path).string();
    while (!done.load() && test::openPosition(real) <= 0) std::this_thread::yield();
    // The wait also ends when verification is over; act is then skipped, since there is no digest
    // left to disturb.
    if (!done.load()) act();
  });
  Error e = verifyLocal(ctx, destination, sel);
  // Must precede the join: a watcher that never caught the file open would otherwise spin forever.
  done.store(true);
  watcher.join();
  return e;
}

// A sparse file: no disk space, but long enough to digest to be caught in the middle.
constexpr int64_t kBig = int64_t{2} << 30;

// Cancellation while a file is digested: that file fails with the cancellation error; then the
// next file's test returns it, or, after the last file, the verdict counts the file.
TEST_F(VerifyTest, CancellationDuringADigestFailsThatFile) {
  if (!test::canSeeOpenFiles()) GTEST_SKIP() << "this system shows no read position of a handle";
  writeFile(lib("docs/big.bin"), "");
  fs::resize_file(lib("docs/big.bin"), kBig);
  // The digest is that of no bytes and would not fit 2 GiB of zeros, but the cancellation comes
  // first and is the reason reported.
  File big = entry("docs/big.bin", "");
  big.Size = kBig;
  File small = put("docs/small.txt", "small");
  struct Row {
    const char* name;
    std::vector<File> files;
    const char* out;
    const char* result;
  } rows[] = {
      {"last file",
       {small, big},
       "  Verified 5 B  \u2022  2 / 2 files checked\n",
       "1 files missing or damaged. Move damaged files aside and rerun fetch"},
      {"before another file", {big, small}, "", "context canceled"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A context of its own for each row, as the cancellation of the first would otherwise end the
    // second before it began.
    Context ctx;
    test::HeldSelection sel;
    for (const File& f : r.files) sel.addFile(f);
    ConsoleCapture cap;
    Error e =
        verifyWhileDigesting(ctx, tmp_.path(), sel, lib("docs/big.bin"), [&] { ctx.cancel(); });
    EXPECT_EQ(e.text(), r.result);
    EXPECT_EQ(cap.out(), r.out);
    EXPECT_EQ(cap.err(), "CHECK FAILED  docs/big.bin   context canceled\n");
  }
}

TEST_F(VerifyTest, FileThatShrinksWhileReadFailsWithEndOfFile) {
  if (!test::canSeeOpenFiles()) GTEST_SKIP() << "this system shows no read position of a handle";
  writeFile(lib("docs/big.bin"), "");
  fs::resize_file(lib("docs/big.bin"), kBig);
  File big = entry("docs/big.bin", "");
  big.Size = kBig;
  test::HeldSelection sel;
  // Placed first so that the small file after it shows the run going on: a file cut short fails
  // alone, unlike a cancellation, and the 5 B reported are the small file's.
  sel.addFile(big);
  sel.addFile(put("docs/small.txt", "small"));
  ConsoleCapture cap;
  Error e = verifyWhileDigesting(ctx_, tmp_.path(), sel, lib("docs/big.bin"),
                                 [&] { fs::resize_file(lib("docs/big.bin"), 0); });
  EXPECT_EQ(e.text(), "1 files missing or damaged. Move damaged files aside and rerun fetch");
  EXPECT_EQ(cap.out(), "  Verified 5 B  \u2022  2 / 2 files checked\n");
  // The read that meets the new end is at a block's start or, when it raced the cut, inside it.
  std::string err = cap.err();
  EXPECT_TRUE(err == "CHECK FAILED  docs/big.bin   EOF\n" ||
              err == "CHECK FAILED  docs/big.bin   unexpected EOF\n")
      << err;
}

}  // namespace
}  // namespace quillmere
