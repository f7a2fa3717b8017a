// The Linux platform layer's own volume and lock cases: file system magic numbers, and a lock
// held against a forked process (Windows has no fork).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/confined_dir.h"
#include "platform/disk.h"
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

TEST(DiskTest, LockIsRefusedToAnotherProcess) {
  TempDir tmp;
  auto dir = ConfinedDir::open(tmp.path());
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  auto held = dir->openFile(".quillmere.lock", OpenMode::kReadWriteCreateAppend);
  ASSERT_TRUE(held.ok()) << held.error().text();
  ASSERT_TRUE(lock(*held).ok());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the file anew, as a second program would.
    auto again = ConfinedDir::open(tmp.path());
    if (!again.ok()) ::_exit(2);
    auto f = again->openFile(".quillmere.lock", OpenMode::kReadWriteCreateAppend);
    if (!f.ok()) ::_exit(2);
    ::_exit(lock(*f).ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other process took the lock or could not try";
}

}  // namespace
}  // namespace quillmere
