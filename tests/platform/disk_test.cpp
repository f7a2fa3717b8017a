// The volume and open-file queries as both systems' layers answer them; disk_linux_test.cpp
// has the Linux layer's own cases.
#include "platform/disk.h"

#include <gtest/gtest.h>

#include "platform/confined_dir.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using test::TempDir;

TEST(DiskTest, VolumeQueriesOfPresentAndMissingPaths) {
  TempDir tmp;
  auto free = freeBytes(tmp.path());
  ASSERT_TRUE(free.ok()) << free.error().text();
  EXPECT_GT(*free, 0);
  EXPECT_FALSE(smallFilesOnly(tmp.path()));

  const std::string missing = tmp.sub("missing");
  auto none = freeBytes(missing);
  ASSERT_FALSE(none.ok());
  // The message starts with the name of the system's own query (statfs, GetDiskFreeSpaceExW).
  const std::string rest = test::sysFailure("", missing, test::SysFailure::kNotFound).text();
  EXPECT_TRUE(none.error().text().ends_with(rest)) << none.error().text();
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
  const std::string held =
      test::sysFailure("lock", ".quillmere.lock", test::SysFailure::kLockHeld).text();
  EXPECT_EQ(refused.text(),
            "cannot lock Library. Close other builders or check filesystem locking support (" +
                held + ")");
  ASSERT_NE(refused.cause(), nullptr);
  EXPECT_EQ(refused.cause()->text(), held);
  EXPECT_TRUE(isPathError(refused));
  ASSERT_TRUE(first.close().ok());
  Error taken = lock(second);
  EXPECT_TRUE(taken.ok()) << taken.text();
}

}  // namespace
}  // namespace quillmere
