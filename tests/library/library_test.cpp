/*
 * Tests the functions that open a library folder and place files in it without being led outside.
 * archiveRoot turns a destination into a confined handle on its Library folder; inspect, safeDirs,
 * openRecord and saveUnique then take that handle and a path relative to it. The cases set up
 * links, pipes, folders and extra hard links, call one function, and compare its exact error text
 * and what is left on disk. Two saveUnique cases install a hook that runs after the temporary file
 * is created and before the final name is placed, to kill the process or let another file appear.
 */
#include "library/library.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::currentUmask;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Gives paths relative to dir with forward slashes on every system, so expectations such as a/b
// can be plain literals. The set makes the order of the walk irrelevant.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.insert(fs::relative(e.path(), dir).generic_string());
  }
  return names;
}

// A destination with a Library folder and, beside it, an "outside" folder that no case may
// change.
class LibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    lib_ = tmp_.sub("Library");
    outside_ = tmp_.sub("outside");
    fs::create_directories(lib_);
    fs::create_directories(outside_);
    writeFile(outside_ + "/secret.txt", "canary");
    // Library was made above, so create stays off. If this fails, the assertion keeps the test
    // body from running with a root_ that was not opened.
    auto root = archiveRoot(tmp_.path(), false);
    ASSERT_TRUE(root.ok()) << root.error().text();
    root_ = std::move(root).value();
  }
  // Runs after each test of the fixture, so a write that followed a link or a .. out of Library is
  // noticed even where the test's own expectations hold.
  void TearDown() override {
    EXPECT_EQ(namesIn(outside_), std::set<std::string>{"secret.txt"});
    EXPECT_EQ(readFile(outside_ + "/secret.txt"), "canary");
  }
  TempDir tmp_;
  std::string lib_, outside_;
  ConfinedDir root_;
};

// The steps share one destination and depend on their order: Library is refused while absent, then
// created, then accepted because it is there.
TEST(ArchiveRootTest, MissingLibraryIsNotFoundUnlessCreated) {
  TempDir tmp;
  auto missing = archiveRoot(tmp.path(), false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            test::sysFailure("lstat", "Library", test::SysFailure::kNotFound).text());
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_FALSE(fs::exists(tmp.sub("Library")));

  auto made = archiveRoot(tmp.path(), true);
  ASSERT_TRUE(made.ok()) << made.error().text();
  // The umask takes bits away from 0755: 022 leaves 0755, while 077 leaves 0700.
  test::expectBits(tmp.sub("Library"), 0755 & ~currentUmask());
  EXPECT_EQ(made->path(), joinPath(tmp.path(), "Library"));
  auto again = archiveRoot(tmp.path(), true);
  EXPECT_TRUE(again.ok()) << again.error().text();

  // create covers Library alone. A missing destination remains an error, and it comes from opening
  // the destination itself, not from looking up Library.
  auto noDestination = archiveRoot(tmp.sub("gone"), true);
  ASSERT_FALSE(noDestination.ok());
  EXPECT_EQ(noDestination.error().text(),
            test::sysFailure("open", tmp.sub("gone"), test::SysFailure::kNotFound).text());
}

TEST(ArchiveRootTest, RefusesALibraryThatIsNotARealDirectory) {
  // Each maker returns false when this system made no such entry.
  struct Case {
    const char* label;
    bool (*make)(const std::string& dest);
  };
  const Case cases[] = {
      {"link to a directory beside it",
       [](const std::string& d) { return test::makeDirLink("real", d + "/Library"); }},
      {"link to a directory elsewhere",
       [](const std::string& d) { return test::makeDirLink(d + "/real", d + "/Library"); }},
      {"regular file",
       [](const std::string& d) {
         writeFile(d + "/Library", "x");
         return true;
       }},
      {"named pipe", [](const std::string& d) { return test::makeFifo(d + "/Library"); }},
  };
  test::Unmade unmade;
  for (const auto& c : cases) {
    // create must neither follow nor replace what stands at the name, so both settings have to
    // give the same refusal.
    for (bool create : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (create ? ", create on" : ", create off"));
      TempDir tmp;
      // The folder is made for all rows, though only the two links point at it. It has to be empty
      // at the end, or something was created through a link.
      fs::create_directories(tmp.sub("real"));
      if (!c.make(tmp.path())) {
        unmade.insert(c.label);
        continue;
      }
      auto root = archiveRoot(tmp.path(), create);
      ASSERT_FALSE(root.ok());
      EXPECT_EQ(root.error().text(), "Library must be a real directory");
      EXPECT_TRUE(fs::is_empty(tmp.sub("real")));
    }
  }
  test::skipUnmade(unmade);
}

// inspect has three outcomes: an error, an empty optional for a path that does not exist, and a
// filled one for a regular file. Hence the two checks, one on the result and one on the optional
// inside it.
TEST_F(LibraryTest, InspectAcceptsOnlyRegularFilesOrNothing) {
  fs::create_directories(lib_ + "/a/b");
  writeFile(lib_ + "/file.txt", "12345");
  test::Unmade unmade;
  // The labels equal the paths in the table below, which lets the loop look up c.path in unmade
  // directly.
  if (!test::makeFileLink("file.txt", lib_ + "/link")) unmade.insert("link");
  if (!test::makeFileLink(outside_ + "/secret.txt", lib_ + "/out")) unmade.insert("out");
  if (!test::makeFifo(lib_ + "/fifo")) unmade.insert("fifo");

  auto file = inspect(root_, "file.txt");
  ASSERT_TRUE(file.ok()) << file.error().text();
  ASSERT_TRUE(file->has_value());
  EXPECT_EQ((*file)->size, 5);
  // The answer is the same whether the first folder is missing, just the file is missing, or the
  // path is a single name.
  for (const char* absent : {"x/b/c.txt", "a/b/c.txt", "none"}) {
    SCOPED_TRACE(absent);
    auto none = inspect(root_, absent);
    ASSERT_TRUE(none.ok()) << none.error().text();
    EXPECT_FALSE(none->has_value());
  }

  // The .. row names a file that does exist, so its refusal comes from leaving the root and not
  // from a failed lookup. In file.txt/x a parent is a regular file, which is an error, whereas a
  // missing parent counts as absence.
  struct Refusal {
    const char* path;
    std::string text;
  };
  const Refusal cases[] = {
      {"a/b", "unsafe or non-regular file at a/b"},
      {"a/b/", "unsafe or non-regular file at a/b/"},
      {"link", "unsafe or non-regular file at link"},
      {"out", "unsafe or non-regular file at out"},
      {"fifo", "unsafe or non-regular file at fifo"},
      {"../outside/secret.txt",
       "lstat " + test::nativeName("../outside/secret.txt") + ": path escapes from parent"},
      {"file.txt/x",
       test::sysFailure("lstat", "file.txt/x", test::SysFailure::kNotADirectory).text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (unmade.contains(c.path)) continue;
    auto r = inspect(root_, c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
  test::skipUnmade(unmade);
}

TEST_F(LibraryTest, SafeDirsProvesOrMakesEveryParent) {
  const mode_t mask = currentUmask();
  // With create off, a missing parent is no error and is not made. c.txt has no parent at all, so
  // even with create on the library stays empty.
  EXPECT_TRUE(safeDirs(root_, "a/b/c.txt", false).ok());
  EXPECT_TRUE(safeDirs(root_, "c.txt", true).ok());
  EXPECT_TRUE(fs::is_empty(lib_));

  Error made = safeDirs(root_, "a/b/c.txt", true);
  ASSERT_TRUE(made.ok()) << made.text();
  // The last component is the file's own name, so c.txt is not made, neither as a file nor as a
  // folder.
  EXPECT_EQ(namesIn(lib_), (std::set<std::string>{"a", "a/b"}));
  test::expectBits(lib_ + "/a", 0755 & ~mask);
  test::expectBits(lib_ + "/a/b", 0755 & ~mask);
  // A leading dot and a doubled slash still lead to the same two folders, and a repeated call with
  // create on accepts folders that exist.
  EXPECT_TRUE(safeDirs(root_, "./a//b/c.txt", false).ok());
  EXPECT_TRUE(safeDirs(root_, "a/b/c.txt", true).ok());
}

TEST_F(LibraryTest, SafeDirsRefusesLinksAndFilesAsParents) {
  fs::create_directories(lib_ + "/real/x");
  test::Unmade unmade;
  if (!test::makeDirLink("real", lib_ + "/inner")) unmade.insert("inner");
  if (!test::makeDirLink("../outside", lib_ + "/out")) unmade.insert("out");
  writeFile(lib_ + "/real/file", "");
  // A link is refused even when its target lies inside the library, as with inner. The message
  // names the first parent that fails: out/new/c.txt reports out, and real/file/deeper/c.txt
  // reports real/file.
  struct Refusal {
    const char* path;
    std::string text;
  };
  const Refusal cases[] = {
      {"inner/x/c.txt", "unsafe directory at inner"},
      {"out/c.txt", "unsafe directory at out"},
      {"out/new/c.txt", "unsafe directory at out"},
      {"real/file/c.txt", "unsafe directory at " + test::nativeName("real/file")},
      {"real/file/deeper/c.txt", "unsafe directory at " + test::nativeName("real/file")},
      {"../outside/new/c.txt", "lstat ..: path escapes from parent"},
  };
  for (const auto& c : cases) {
    // The text before the first slash is the label used in unmade, so out/new/c.txt looks up out.
    // Rows that start with real or .. need no link and run on every system.
    if (unmade.contains(std::string(c.path).substr(0, std::string(c.path).find('/')))) continue;
    for (bool create : {false, true}) {
      SCOPED_TRACE(std::string(c.path) + (create ? ", create on" : ", create off"));
      Error e = safeDirs(root_, c.path, create);
      EXPECT_EQ(e.text(), c.text);
    }
  }
  // inner points at this folder, so anything made through it would show up here, as would a folder
  // made beside or in place of file.
  EXPECT_EQ(namesIn(lib_ + "/real"), (std::set<std::string>{"x", "file"}));
  test::skipUnmade(unmade);
}

TEST_F(LibraryTest, OpenRecordCreatesPrivateSingleNamedFiles) {
  auto lock = openRecord(root_, kLockFile);
  ASSERT_TRUE(lock.ok()) << lock.error().text();
  test::expectBits(lib_ + "/.quillmere.lock", 0600 & ~currentUmask());
  EXPECT_EQ(fs::file_size(lib_ + "/.quillmere.lock"), 0u);
  ASSERT_TRUE(lock->close().ok());

  // A second name for the file, inside the library or out of it, makes it untrustworthy.
  fs::create_hard_link(lib_ + "/.quillmere.lock", tmp_.sub("other-name"));
  // The link count belongs to the file and not to a folder entry, so the extra name is noticed
  // although it lies outside Library.
  auto linked = openRecord(root_, kLockFile);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().text(), "unexpected links to .quillmere.lock");

  fs::create_directories(lib_ + "/dir-record");
  auto dir = openRecord(root_, "dir-record");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text(), "unsafe or non-regular file at dir-record");

  // Comes last because GTEST_SKIP returns from the test body, and by then the checks above have
  // run. The link's target is the canary file, which TearDown reads again.
  if (!test::makeFileLink(outside_ + "/secret.txt", lib_ + "/" + kJournalFile)) {
    GTEST_SKIP() << "this system made no symbolic link for " << kJournalFile;
  }
  auto viaLink = openRecord(root_, kJournalFile);
  ASSERT_FALSE(viaLink.ok());
  EXPECT_EQ(viaLink.error().text(), "unsafe or non-regular file at .quillmere-verified.jsonl");
}

TEST_F(LibraryTest, SaveUniqueWritesOnceAndNeverReplaces) {
  auto saved = saveUnique(root_, "guide.txt", "guide text");
  ASSERT_TRUE(saved.ok()) << saved.text();
  EXPECT_EQ(readFile(lib_ + "/guide.txt"), "guide text");
  test::expectBits(lib_ + "/guide.txt", 0644 & ~currentUmask());

  // An identical file is accepted without being written: its time stays as it was.
  // Whole seconds, which every file system's time stamps hold exactly.
  const auto old = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                            std::chrono::hours(48));
  // The time is set two days back, so a rewrite would show as a recent one.
  fs::last_write_time(lib_ + "/guide.txt", old);
  EXPECT_TRUE(saveUnique(root_, "guide.txt", "guide text").ok());
  EXPECT_EQ(fs::last_write_time(lib_ + "/guide.txt"), old);

  const std::string differs = "guide.txt already exists and differs. Move it aside to preserve it";
  // Three ways to differ: other bytes at the same length, which a comparison of sizes would miss;
  // a longer text that starts with the old one; and an empty text.
  EXPECT_EQ(saveUnique(root_, "guide.txt", "guide TEXT").text(), differs);  // same length
  EXPECT_EQ(saveUnique(root_, "guide.txt", "guide text!").text(), differs);
  EXPECT_EQ(saveUnique(root_, "guide.txt", "").text(), differs);
  EXPECT_EQ(readFile(lib_ + "/guide.txt"), "guide text");
  EXPECT_EQ(fs::last_write_time(lib_ + "/guide.txt"), old);

  // An empty file is a complete one, not a sign of an unfinished save: it is accepted again for
  // empty text and refused for any other.
  EXPECT_TRUE(saveUnique(root_, "empty.txt", "").ok());
  EXPECT_EQ(fs::file_size(lib_ + "/empty.txt"), 0u);
  EXPECT_TRUE(saveUnique(root_, "empty.txt", "").ok());
  EXPECT_EQ(saveUnique(root_, "empty.txt", "x").text(),
            "empty.txt already exists and differs. Move it aside to preserve it");

  // saveUnique does not make parents. The name in the error shows that the temporary file is
  // opened in the same folder as the final name.
  Error noParent = saveUnique(root_, "Exports/x.txt", "x");
  EXPECT_TRUE(noParent.text().starts_with("open " + test::nativeName("Exports/x.txt.tmp-")))
      << noParent.text();
  EXPECT_TRUE(isNotFound(noParent));

  if (!test::makeFileLink(outside_ + "/secret.txt", lib_ + "/START.html")) {
    GTEST_SKIP() << "this system made no symbolic link for START.html";
  }
  // The text equals what the link's target holds, so comparing contents through the link would
  // have accepted it.
  EXPECT_EQ(saveUnique(root_, "START.html", "canary").text(),
            "unsafe or non-regular file at START.html");
}

// A kill or power cut right after the file was created must not leave a short file at the
// final name: every later save of the same bytes would then be refused as different.
TEST_F(LibraryTest, SaveUniqueSurvivesAKillBetweenCreateAndSync) {
  // Where the death test runs in a new process rather than a fork (Windows), that process
  // has a fixture of its own; the environment tells it this one's destination.
  test::setEnvironment("QUILLMERE_TEST_DESTINATION", tmp_.path());
  // The hook is set inside the child process and is gone with it, so the save further down runs
  // without it. The child opens the library through the environment variable, not through root_,
  // for the reason given above.
  EXPECT_EXIT(
      {
        setSaveUniqueHookForTest([] { test::killNow(); });
        auto root = archiveRoot(std::getenv("QUILLMERE_TEST_DESTINATION"), false);
        if (root.ok()) saveUnique(*root, "SHA256-x.txt", "sums\n").ignore();
      },
      test::killedNow, "");
  EXPECT_FALSE(fs::exists(lib_ + "/SHA256-x.txt"));
  std::set<std::string> left = namesIn(lib_);
  // An ASSERT, because begin() on an empty set must not be dereferenced in the next line.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.begin()->starts_with("SHA256-x.txt.tmp-")) << *left.begin();

  Error again = saveUnique(root_, "SHA256-x.txt", "sums\n");
  ASSERT_TRUE(again.ok()) << again.text();
  EXPECT_EQ(readFile(lib_ + "/SHA256-x.txt"), "sums\n");
  EXPECT_EQ(namesIn(lib_).size(), 2u);  // the leftover is ignored, not read
}

// What a concurrent writer puts at the name between the probe and the placing.
std::string appearing;
// The hook captures nothing and reads these two variables instead. An empty appearingAt tells it
// to write no file.
std::string appearingAt;

// The final name is placed by a hard link, or by the non-replacing rename where links fail;
// either way a file that appeared meanwhile is judged like an existing one and never replaced,
// and no temporary name stays behind.
TEST_F(LibraryTest, SaveUniquePlacesTheNameWithoutReplacing) {
  struct Case {
    const char* label;
    bool links;
    const char* appears;  // nullptr: nothing appears
    std::string error;
  };
  const std::string differs = "page.html already exists and differs. Move it aside to preserve it";
  const Case cases[] = {
      {"hard link", true, nullptr, ""},
      {"rename without links", false, nullptr, ""},
      {"same bytes appear", true, "page", ""},
      {"other bytes appear", true, "theirs", differs},
      {"other bytes appear without links", false, "theirs", differs},
  };
  test::Unmade unmade;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The name has to be free when a row starts, or the save would be judged against the file the
    // previous row left.
    fs::remove(lib_ + "/page.html");
    if (!test::refuseHardLinks(!c.links)) {
      unmade.insert(c.label);
      continue;
    }
    appearing = c.appears ? c.appears : "";
    appearingAt = c.appears ? lib_ + "/page.html" : "";
    setSaveUniqueHookForTest([] {
      if (!appearingAt.empty()) writeFile(appearingAt, appearing);
    });
    Error e = saveUnique(root_, "page.html", "page");
    // The hook and the refusal of hard links both outlast the call, so they are undone before the
    // checks and before the next row or test.
    setSaveUniqueHookForTest(nullptr);
    test::refuseHardLinks(false);
    EXPECT_EQ(e.text(), c.error);
    // Where other bytes appeared, they must still be there after the refused save.
    EXPECT_EQ(readFile(lib_ + "/page.html"), c.appears ? c.appears : "page");
    EXPECT_EQ(namesIn(lib_), std::set<std::string>{"page.html"});
  }
  test::skipUnmade(unmade);
}

}  // namespace
}  // namespace quillmere
