// The ways of receive that need no publisher, built and run on both systems: a complete
// partial file whose flush fails, and a partial name left on a proved final file.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/hexsum.h"
#include "library/journal.h"
#include "library/library.h"
#include "platform/confined_testing.h"
#include "platform/path.h"
#include "support/temp_dir.h"
#include "transfer/client.h"
#include "transfer/progress.h"
#include "transfer/receive.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class ReceiveLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<ConfinedDir> opened = archiveRoot(tmp_.path(), true);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    library_ = std::move(*opened);
    Result<std::unique_ptr<journal>> j = openJournal(library_);
    ASSERT_TRUE(j.ok()) << j.error().text();
    journal_ = std::move(*j);
    fs::create_directories(lib("col"));
    entry_.Path = "col/f.bin";
    entry_.Size = static_cast<int64_t>(bytes_.size());
    entry_.SHA = hexsum(bytes_);
    entry_.URL = "https://127.0.0.1:9/f.bin";  // never asked: every case needs no request
  }
  void TearDown() override { failSyncOf(""); }

  Result<bool> run() { return receive(Context(), library_, *journal_, client_, counters_, entry_); }
  std::string lib(const std::string& name) const { return tmp_.sub("Library/" + name); }
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(lib(name))); }

  test::TempDir tmp_;
  ConfinedDir library_;
  std::unique_ptr<journal> journal_;
  Client client_{Policy{}};
  progress counters_;
  File entry_;
  const std::string bytes_ = "the published bytes\n";
};

TEST_F(ReceiveLocalTest, FailedFinalFlushSetsTheBytesAsideUnnamed) {
  test::writeFile(lib("col/f.bin.part"), bytes_);
  failSyncOf("col/f.bin.part");
  Result<bool> r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isPathError(r.error())) << r.error().text();
  std::string rejected = "col/f.bin.part.rejected-" + hexsum(bytes_).substr(0, 12);
  // Both names are native paths: col\f.bin.part... on Windows.
  EXPECT_TRUE(r.error().text().starts_with(
      "partial file could not be flushed to the disk; its bytes were set aside in " +
      cleanPath(rejected) + ". Check the drive and rerun fetch (sync col"))
      << r.error().text();
  EXPECT_EQ(test::readFile(lib(rejected)), bytes_);
  EXPECT_FALSE(exists("col/f.bin"));
  EXPECT_FALSE(exists("col/f.bin.part"));
}

// A run stopped between the link of the final name and the removal of the partial one: the
// next run drops the partial name once the final file is proved, by the journal or by a full
// check, and leaves a partial file that is another file alone.
TEST_F(ReceiveLocalTest, PartialNameOnTheProvedFinalFileIsDropped) {
  for (bool stamped : {false, true}) {
    SCOPED_TRACE(stamped ? "stamped" : "checked in full");
    fs::remove_all(lib("col"));
    fs::create_directories(lib("col"));
    test::writeFile(lib("col/f.bin"), bytes_);
    fs::create_hard_link(lib("col/f.bin"), lib("col/f.bin.part"));
    if (stamped) {
      ASSERT_TRUE(journal_->mark(library_, false, entry_).ok());
    }
    Result<bool> r = run();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, stamped);
    EXPECT_EQ(test::readFile(lib("col/f.bin")), bytes_);
    EXPECT_FALSE(exists("col/f.bin.part"));
  }
  test::writeFile(lib("col/f.bin.part"), bytes_);
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(test::readFile(lib("col/f.bin.part")), bytes_);
}

}  // namespace
}  // namespace quillmere
