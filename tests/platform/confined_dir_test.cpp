// ConfinedDir's behaviour that both systems' layers share, under each way the layer resolves
// names; the Linux layer's links, FIFOs and sockets are in confined_dir_linux_test.cpp and the
// Windows layer's own names and sharing in windows_test.cpp.
#include "platform/confined_dir.h"

#include <gtest/gtest.h>

#include "support/confined_fixture.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

// Runs each test once per confinement mode against a ConfinedDir. One test provokes failures and
// checks both the exact message and the predicates that sort errors; the other opens, writes and
// reopens files, checking permission bits, append position and file identity. Both rely on the
// base fixture's tree, which must already hold file.txt, dir and dir/inner.txt. Operations go
// through dir_, while root_ gives the plain path for checking bits and content from outside it.
class ConfinedDirTest : public test::ConfinedFixture {
 protected:
  void SetUp() override {
    ConfinedFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the root
    // would still be opened for a skipped mode.
    if (!IsSkipped()) openRoot();
  }
};

INSTANTIATE_TEST_SUITE_P(Resolvers, ConfinedDirTest, testing::ValuesIn(test::confinementModes()),
                         test::ConfinedFixture::modeName);

TEST_P(ConfinedDirTest, ClassifiesMissingAndExistingEntries) {
  auto missing = dir_.lstat("nothing/x.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            test::sysFailure("lstat", "nothing/x.txt", test::SysFailure::kNotFound).text());
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_TRUE(isPathError(missing.error()));

  // A regular file in the middle of a path is a different failure from a missing name, so
  // isNotFound must stay false here.
  auto underFile = dir_.lstat("file.txt/x");
  ASSERT_FALSE(underFile.ok());
  EXPECT_EQ(underFile.error().text(),
            test::sysFailure("lstat", "file.txt/x", test::SysFailure::kNotADirectory).text());
  EXPECT_FALSE(isNotFound(underFile.error()));

  Error exists = dir_.makeDir("dir", 0755);
  EXPECT_EQ(exists.text(), test::sysFailure("mkdir", "dir", test::SysFailure::kExists).text());
  EXPECT_TRUE(isAlreadyExists(exists));

  auto created = dir_.openFile("file.txt", OpenMode::kWriteCreateExclusive);
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(isAlreadyExists(created.error()));
  // This mode never creates, so a missing partial file is reported rather than started empty.
  auto resume = dir_.openFile("absent.part", OpenMode::kReadWriteAppend);
  ASSERT_FALSE(resume.ok());
  EXPECT_TRUE(isNotFound(resume.error()));

  Error linkExists = dir_.link("file.txt", "dir/inner.txt");
  EXPECT_EQ(
      linkExists.text(),
      test::sysPairFailure("link", "file.txt", "dir/inner.txt", test::SysFailure::kExists).text());
  EXPECT_TRUE(isAlreadyExists(linkExists));
  // A failure that names two paths keeps its kind, but does not count as a path error.
  EXPECT_FALSE(isPathError(linkExists));
  Error renameMissing = dir_.rename("absent", "x");
  EXPECT_EQ(renameMissing.text(),
            test::sysPairFailure("rename", "absent", "x", test::SysFailure::kNotFound).text());
  EXPECT_TRUE(isNotFound(renameMissing));
  EXPECT_FALSE(isPathError(renameMissing));
}

TEST_P(ConfinedDirTest, OpenModesGiveTheirBitsAndSemantics) {
  // The expected bits are the requested ones less the umask: under 027, 0644 becomes 0640 and 0755
  // becomes 0750.
  const mode_t mask = test::currentUmask();
  auto excl = dir_.openFile("dir/saved.txt", OpenMode::kWriteCreateExclusive);
  ASSERT_TRUE(excl.ok()) << excl.error().text();
  ASSERT_TRUE(excl->write("abc").ok());
  ASSERT_TRUE(excl->sync().ok());
  ASSERT_TRUE(excl->close().ok());
  EXPECT_TRUE(excl->close().ok());  // a second close does nothing
  test::expectBits(root_ + "/dir/saved.txt", 0644 & ~mask);

  auto record = dir_.openFile("record", OpenMode::kReadWriteCreateAppend);
  ASSERT_TRUE(record.ok()) << record.error().text();
  test::expectBits(root_ + "/record", 0600 & ~mask);
  ASSERT_TRUE(record->write("one\n").ok());
  ASSERT_TRUE(record->close().ok());
  // Opening an existing file in this mode must keep its content: "one\n" fills offsets 0 to 3, so
  // "two\n" starts at 4.
  auto reopened = dir_.openFile("record", OpenMode::kReadWriteCreateAppend);
  ASSERT_TRUE(reopened.ok());
  ASSERT_TRUE(reopened->seekStart().ok());
  ASSERT_TRUE(reopened->write("two\n").ok());  // append mode: lands at the end anyway
  std::string buf(3, '\0');
  auto n = reopened->readAt(4, buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(buf.substr(0, *n), "two");
  // The file has 8 bytes, so a read of 3 at offset 6 gives 2. The third byte of buf is left from
  // the read before, hence the cut to *n.
  n = reopened->readAt(6, buf);  // fewer bytes only at the end
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(buf.substr(0, *n), "o\n");
  EXPECT_TRUE(reopened->close().ok());
  EXPECT_EQ(test::readFile(root_ + "/record"), "one\ntwo\n");

  auto part = dir_.openFile("new.part", OpenMode::kReadWriteCreateExclusiveAppend);
  ASSERT_TRUE(part.ok()) << part.error().text();
  test::expectBits(root_ + "/new.part", 0644 & ~mask);
  ASSERT_TRUE(part->write("12").ok());
  auto again = dir_.openFile("new.part", OpenMode::kReadWriteCreateExclusiveAppend);
  EXPECT_FALSE(again.ok());
  // The first handle is still open, and its "12" plus this "34" make the size of 4 checked below.
  auto resume = dir_.openFile("new.part", OpenMode::kReadWriteAppend);
  ASSERT_TRUE(resume.ok()) << resume.error().text();
  ASSERT_TRUE(resume->write("34").ok());
  auto info = resume->stat();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->size, 4);
  EXPECT_TRUE(info->isRegular());
  // The open handle and the name must agree on identity and modification time.
  auto probed = dir_.lstat("new.part");
  ASSERT_TRUE(probed.ok());
  EXPECT_TRUE(info->sameFile(*probed));
  EXPECT_EQ(info->modNanos, probed->modNanos);

  ASSERT_TRUE(dir_.makeDir("made", 0755).ok());
  test::expectBits(root_ + "/made", 0755 & ~mask);

  auto readOnly = dir_.openFile("file.txt", OpenMode::kRead);
  ASSERT_TRUE(readOnly.ok());
  // The error names the file although write is given only data.
  Error w = readOnly->write("x");
  EXPECT_EQ(w.text(),
            test::sysFailure("write", "file.txt", test::SysFailure::kWriteReadOnly).text());
  EXPECT_TRUE(isPathError(w));
}

}  // namespace
}  // namespace quillmere
