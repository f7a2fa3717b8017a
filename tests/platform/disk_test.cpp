/*
 * Tries the queries on volumes and on open files against the real file system: recognising a
 * small-files volume by its magic number, free bytes, link counts and the lock. The volume tests
 * pass plain paths, while the open-file tests go through a ConfinedDir opened on a temporary
 * folder. The lock is contested twice, by two opens in one process and by a forked child.
 */
#include "platform/disk.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/confined_dir.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using test::TempDir;

TEST(DiskTest, OnlyTheFatMagicMeansSmallFiles) {
  struct Case {
    const char* label;
    int64_t magic;
    bool small;
  };
  const Case cases[] = {
      {"vfat and msdos (FAT12/16/32)", 0x4d44, true},
      {"exFAT", 0x2011BAB0, false},
      {"ext4", 0xEF53, false},
      {"NTFS (ntfs3)", 0x7366746e, false},
      {"tmpfs", 0x01021994, false},
      {"unknown", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(isSmallFilesOnlyMagic(c.magic), c.small);
  }
}

TEST(DiskTest, VolumeQueriesOfPresentAndMissingPaths) {
  TempDir tmp;
  auto free = freeBytes(tmp.path());
  ASSERT_TRUE(free.ok()) << free.error().text();
  EXPECT_GT(*free, 0);
  // Holds as long as the temporary folder is not itself on a FAT volume.
  EXPECT_FALSE(smallFilesOnly(tmp.path()));

  const std::string missing = tmp.sub("missing");
  auto none = freeBytes(missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "statfs " + missing + ": no such file or directory");
  EXPECT_TRUE(isNotFound(none.error()));
  EXPECT_FALSE(smallFilesOnly(missing));  // a failed query applies no limit
}

class OpenFileQueryTest : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs with an unopened dir_.
  void SetUp() override {
    auto dir = ConfinedDir::open(tmp_.path());
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    dir_ = std::move(dir).value();
  }
  // ASSERT macros need a void function, so a failed open marks the test as failed and hands back
  // an empty OpenFile instead of stopping here.
  OpenFile open(const char* name) {
    auto f = dir_.openFile(name, OpenMode::kReadWriteCreateAppend);
    EXPECT_TRUE(f.ok()) << f.error().text();
    return f.ok() ? std::move(f).value() : OpenFile();
  }
  TempDir tmp_;
  ConfinedDir dir_;
};

TEST_F(OpenFileQueryTest, SingleLinkSeesASecondName) {
  OpenFile f = open("record");
  EXPECT_TRUE(singleLink(f));
  // f stays open across the link, so the same handle must report the count going from one to two.
  ASSERT_TRUE(dir_.link("record", "second").ok());
  EXPECT_FALSE(singleLink(f));
  EXPECT_FALSE(singleLink(OpenFile()));  // a failed query counts as more than one
}

// The lock must refuse a second open of the same file even within one process, at once,
// and be free again once the holder closes its file.
TEST_F(OpenFileQueryTest, LockIsExclusivePerOpenFileAndEndsOnClose) {
  OpenFile first = open(".quillmere.lock");
  OpenFile second = open(".quillmere.lock");
  ASSERT_TRUE(lock(first).ok());
  Error refused = lock(second);
  EXPECT_EQ(refused.text(),
            "cannot lock Library. Close other builders or check filesystem locking support "
            "(lock .quillmere.lock: resource temporarily unavailable)");
  ASSERT_NE(refused.cause(), nullptr);
  EXPECT_EQ(refused.cause()->text(), "lock .quillmere.lock: resource temporarily unavailable");
  EXPECT_TRUE(isPathError(refused));
  ASSERT_TRUE(first.close().ok());
  Error taken = lock(second);
  EXPECT_TRUE(taken.ok()) << taken.text();
}

TEST_F(OpenFileQueryTest, LockIsRefusedToAnotherProcess) {
  OpenFile held = open(".quillmere.lock");
  ASSERT_TRUE(lock(held).ok());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the file anew, as a second program would.
    auto dir = ConfinedDir::open(tmp_.path());
    // Status 2 keeps a failed setup apart from 1, a refused lock, and 0, a granted one. _exit also
    // keeps the child from running the parent's destructors and test reporting.
    if (!dir.ok()) ::_exit(2);
    auto f = dir->openFile(".quillmere.lock", OpenMode::kReadWriteCreateAppend);
    if (!f.ok()) ::_exit(2);
    ::_exit(lock(*f).ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other process took the lock or could not try";
}

}  // namespace
}  // namespace quillmere
