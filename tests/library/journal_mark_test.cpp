#include "library/journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "journal_fixture.h"
#include "library/library.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using test::JournalTest;
using test::modNanos;
using test::readFile;
using test::writeFile;

TEST_F(JournalTest, MarkAppendsOneLinePerProvedFile) {
  writeFile(tmp_.sub("Library/docs/a.txt"), "hello");
  File a = entry("docs/a.txt");
  Result<std::unique_ptr<journal>> j = openJournal(library_);
  ASSERT_TRUE(j.ok()) << j.error().text();

  ASSERT_TRUE((*j)->mark(library_, true, a).ok());
  EXPECT_EQ(readFile(journalPath()), "");  // a reused file is not recorded again

  ASSERT_TRUE((*j)->mark(library_, false, a).ok());
  int64_t first = modNanos(tmp_.sub("Library/docs/a.txt"));
  std::string one = encodeStamp(stamp{"docs/a.txt", kH, 5, first});
  EXPECT_EQ(readFile(journalPath()), one);
  EXPECT_TRUE((*j)->matches(info(5, first), a));

  // Touched by 100 ns: no longer trusted; proved again, it gets a further line.
  int64_t later = first + 100;
  ASSERT_TRUE(test::setModNanos(tmp_.sub("Library/docs/a.txt"), later));
  int64_t second = modNanos(tmp_.sub("Library/docs/a.txt"));
  ASSERT_EQ(second, first + 100);
  EXPECT_FALSE((*j)->matches(info(5, second), a));
  ASSERT_TRUE((*j)->mark(library_, false, a).ok());
  EXPECT_EQ(readFile(journalPath()), one + encodeStamp(stamp{"docs/a.txt", kH, 5, second}));
  EXPECT_TRUE((*j)->matches(info(5, second), a));
  ASSERT_TRUE((*j)->close().ok());

  Result<std::unique_ptr<journal>> again = openJournal(library_);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE((*again)->matches(info(5, second), a));
  EXPECT_FALSE((*again)->matches(info(5, first), a));
}

// A crash while a line was written leaves it without its line feed; the next stamp appended
// goes on a line of its own instead of being glued onto the torn one and lost with it.
TEST_F(JournalTest, TornLastLineDoesNotSwallowTheNextStamp) {
  writeFile(tmp_.sub("Library/docs/a.txt"), "hello");
  writeFile(tmp_.sub("Library/docs/b.txt"), "hello");
  const std::string kept = line("docs/old") + "\n";
  const std::string torn = line("docs/torn").substr(0, 30);
  std::unique_ptr<journal> j = load(kept + torn);
  ASSERT_TRUE(j);
  ASSERT_TRUE(j->mark(library_, false, entry("docs/a.txt")).ok());
  ASSERT_TRUE(j->mark(library_, false, entry("docs/b.txt")).ok());
  ASSERT_TRUE(j->close().ok());
  int64_t a = modNanos(tmp_.sub("Library/docs/a.txt"));
  int64_t b = modNanos(tmp_.sub("Library/docs/b.txt"));
  EXPECT_EQ(readFile(journalPath()), kept + torn + "\n" +
                                         encodeStamp(stamp{"docs/a.txt", kH, 5, a}) +
                                         encodeStamp(stamp{"docs/b.txt", kH, 5, b}));

  Result<std::unique_ptr<journal>> again = openJournal(library_);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE((*again)->matches(info(5, 100), entry("docs/old")));
  EXPECT_TRUE((*again)->matches(info(5, a), entry("docs/a.txt")));
  EXPECT_TRUE((*again)->matches(info(5, b), entry("docs/b.txt")));
}

TEST_F(JournalTest, MarkRefusesAFileThatChangedAndWritesNothing) {
  writeFile(tmp_.sub("Library/docs/short.txt"), "hell");
  test::Unmade unmade;
  if (!test::makeFileLink("short.txt", tmp_.sub("Library/docs/link.txt")))
    unmade.insert("docs/link.txt");
  struct Row {
    const char* path;
    const char* want;
  } rows[] = {
      {"docs/missing.txt", "file changed after transfer"},
      {"docs/short.txt", "file changed after transfer"},
      {"docs/link.txt", "unsafe or non-regular file at docs/link.txt"},
  };
  Result<std::unique_ptr<journal>> j = openJournal(library_);
  ASSERT_TRUE(j.ok()) << j.error().text();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    if (unmade.contains(r.path)) continue;
    EXPECT_EQ((*j)->mark(library_, false, entry(r.path)).text(), r.want);
    EXPECT_FALSE(
        (*j)->matches(info(5, modNanos(tmp_.sub("Library/docs/short.txt"))), entry(r.path)));
  }
  EXPECT_EQ(readFile(journalPath()), "");
  test::skipUnmade(unmade);
}

// The journal file is replaced by a read-only descriptor, so the append itself fails.
TEST_F(JournalTest, FailedWriteLeavesTheMapUnchanged) {
  writeFile(tmp_.sub("Library/docs/a.txt"), "hello");
  writeFile(journalPath(), "");
  OpenFile readOnly = test::openDirect(journalPath(), test::DirectOpen::kRead);
  ASSERT_TRUE(readOnly.isOpen());
  readOnly.setName(kJournalFile);
  Result<std::unique_ptr<journal>> j = journal::load(std::move(readOnly));
  ASSERT_TRUE(j.ok()) << j.error().text();
  Error e = (*j)->mark(library_, false, entry("docs/a.txt"));
  EXPECT_TRUE(isPathError(e));
  EXPECT_EQ(e.text(),
            test::sysFailure("write", kJournalFile, test::SysFailure::kWriteReadOnly).text());
  EXPECT_FALSE(
      (*j)->matches(info(5, modNanos(tmp_.sub("Library/docs/a.txt"))), entry("docs/a.txt")));
}

// The null device takes the line but cannot be flushed to stable storage.
TEST_F(JournalTest, FailedFlushKeepsTheMapEntry) {
  writeFile(tmp_.sub("Library/docs/a.txt"), "hello");
  OpenFile null = test::openDirect(kJournalFile, test::DirectOpen::kNullDevice);
  ASSERT_TRUE(null.isOpen());
  Result<std::unique_ptr<journal>> j = journal::load(std::move(null));
  ASSERT_TRUE(j.ok()) << j.error().text();
  Error e = (*j)->mark(library_, false, entry("docs/a.txt"));
  EXPECT_TRUE(isPathError(e));
  EXPECT_EQ(e.text(),
            test::sysFailure("sync", kJournalFile, test::SysFailure::kSyncNullDevice).text());
  EXPECT_TRUE(
      (*j)->matches(info(5, modNanos(tmp_.sub("Library/docs/a.txt"))), entry("docs/a.txt")));
}

// Lines from concurrent workers never interleave.
TEST_F(JournalTest, ConcurrentMarksWriteWholeLines) {
  constexpr int kThreads = 4;
  constexpr int kEach = 16;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i)
      writeFile(tmp_.sub(format("Library/docs/%d-%d", t, i)), "hello");
  }
  Result<std::unique_ptr<journal>> j = openJournal(library_);
  ASSERT_TRUE(j.ok()) << j.error().text();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Error e = (*j)->mark(library_, false, entry(format("docs/%d-%d", t, i)));
        EXPECT_TRUE(e.ok()) << e.text();
      }
    });
  }
  for (std::thread& w : workers) w.join();
  ASSERT_TRUE((*j)->close().ok());

  std::string content = readFile(journalPath());
  Result<std::unique_ptr<journal>> again = openJournal(library_);
  ASSERT_TRUE(again.ok()) << again.error().text();
  size_t length = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      std::string path = format("docs/%d-%d", t, i);
      int64_t mtime = modNanos(tmp_.sub("Library/" + path));
      std::string one = encodeStamp(stamp{path, kH, 5, mtime});
      EXPECT_NE(content.find(one), std::string::npos) << path;
      EXPECT_TRUE((*again)->matches(info(5, mtime), entry(path))) << path;
      length += one.size();
    }
  }
  EXPECT_EQ(content.size(), length);
}

// Six workers mark at once while the first flush is held until every line is written: no
// worker may be kept from writing by a flush in progress, the lines written meanwhile share
// one further flush, and no mark returns before a flush that began after its line was in the
// file has ended.
class GroupCommitTest : public JournalTest {
 protected:
  static constexpr int kWorkers = 6;

  size_t linesInFile() const {
    std::string content = readFile(journalPath());
    return static_cast<size_t>(std::count(content.begin(), content.end(), '\n'));
  }

  // Marks kWorkers files at once through a journal whose flush is flush; returns each
  // worker's error, and with it the lines carried by finished flushes when its mark returned.
  void markAll(journal::Flush flush, std::vector<Error>& errors,
               std::vector<size_t>& carriedAtReturn) {
    for (int w = 0; w < kWorkers; ++w) writeFile(tmp_.sub(format("Library/docs/w%d", w)), "hello");
    writeFile(journalPath(), "");
    OpenFile file = test::openDirect(journalPath(), test::DirectOpen::kReadWriteAppend);
    ASSERT_TRUE(file.isOpen());
    file.setName(kJournalFile);
    Result<std::unique_ptr<journal>> j = journal::load(std::move(file), flush);
    ASSERT_TRUE(j.ok()) << j.error().text();
    journal_ = std::move(*j);
    errors.assign(kWorkers, Error());
    carriedAtReturn.assign(kWorkers, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        errors[w] = journal_->mark(library_, false, entry(format("docs/w%d", w)));
        carriedAtReturn[w] = carried_.load();
      });
    }
    for (std::thread& t : workers) t.join();
  }

  // The journal line number (from 1) of a worker's stamp.
  size_t lineOf(int w) const {
    std::string content = readFile(journalPath());
    size_t at = content.find(format("\"docs/w%d\"", w));
    auto end = content.begin() + static_cast<std::ptrdiff_t>(at);
    return static_cast<size_t>(std::count(content.begin(), end, '\n')) + 1;
  }

  // Holds the first flush until every worker's line is in the file (bounded: a journal that
  // keeps its lock across the flush never gets there), then records what each flush carried.
  Error countedFlush(OpenFile& out, Error result) {
    int call = ++flushes_;
    if (call == 1) {
      for (int i = 0; i < 1000 && linesInFile() < kWorkers; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    size_t inFile = linesInFile();
    Error e = out.sync();
    carried_.store(std::max(carried_.load(), inFile));
    return e.ok() ? result : e;
  }

  std::unique_ptr<journal> journal_;
  std::atomic<int> flushes_{0};
  std::atomic<size_t> carried_{0};
};

TEST_F(GroupCommitTest, ConcurrentMarksShareFlushes) {
  std::vector<Error> errors;
  std::vector<size_t> carried;
  markAll([this](OpenFile& out) { return countedFlush(out, Error()); }, errors, carried);
  EXPECT_EQ(flushes_.load(), 2);
  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE(w);
    EXPECT_TRUE(errors[w].ok()) << errors[w].text();
    EXPECT_GE(carried[w], lineOf(w));
  }
  ASSERT_TRUE(journal_->close().ok());
  Result<std::unique_ptr<journal>> again = openJournal(library_);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ((*again)->size(), static_cast<size_t>(kWorkers));
}

// The second flush carries five workers' lines and fails: all five get its error, the first
// worker (carried by the first flush) does not, and a later mark gets it too without a
// further flush, since a file whose flush failed may have lost lines that a later flush would
// not report. Every line and map entry stays.
TEST_F(GroupCommitTest, FailedFlushReachesEveryWaiterItCovered) {
  const Error ioError = Error::pathFailure("sync", kJournalFile, "input/output error");
  std::vector<Error> errors;
  std::vector<size_t> carried;
  markAll(
      [&](OpenFile& out) { return countedFlush(out, flushes_.load() == 0 ? Error() : ioError); },
      errors, carried);
  EXPECT_EQ(flushes_.load(), 2);
  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE(w);
    if (lineOf(w) == 1) {
      EXPECT_TRUE(errors[w].ok()) << errors[w].text();
    } else {
      EXPECT_EQ(errors[w].text(), "sync .quillmere-verified.jsonl: input/output error");
      EXPECT_TRUE(isPathError(errors[w]));
    }
    EXPECT_TRUE(journal_->matches(info(5, modNanos(tmp_.sub(format("Library/docs/w%d", w)))),
                                  entry(format("docs/w%d", w))));
  }
  writeFile(tmp_.sub("Library/docs/later"), "hello");
  EXPECT_EQ(journal_->mark(library_, false, entry("docs/later")).text(),
            "sync .quillmere-verified.jsonl: input/output error");
  EXPECT_EQ(flushes_.load(), 2);
  EXPECT_EQ(linesInFile(), static_cast<size_t>(kWorkers + 1));
}

}  // namespace
}  // namespace quillmere
