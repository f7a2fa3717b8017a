/*
 * Tests preflight, which sets a selection of files against a destination and reports the bytes
 * that remain and the space that is free. Free space and the question whether the volume is FAT
 * come from a pair of functions, which the tests replace with fixed, failing or recording ones.
 * Files already under Library are taken off the total, while whatever collides with the selection
 * is an error. The cases also pin the order, with the volume queried before the library is
 * examined, and check that no missing folders are made.
 */
#include "library/preflight.h"

#include <filesystem>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "support/held_selection.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// An arbitrary number; finding it in a result shows that the query's answer was passed on
// unchanged.
constexpr int64_t kFree = 123456789;

Result<int64_t> fixedFree(const std::string&) { return kFree; }
Result<int64_t> failingFree(const std::string&) { return Error::msg("free space query failed"); }
bool fat(const std::string&) { return true; }
bool notFat(const std::string&) { return false; }

constexpr VolumeQueries kPlainDrive{fixedFree, notFat};
constexpr VolumeQueries kFatDrive{fixedFree, fat};

// Bytes is kept in step with the files by hand: sizes of 10 and 20 add 30 to it.
test::HeldSelection selectionOf(std::initializer_list<std::pair<const char*, int64_t>> files) {
  test::HeldSelection s;
  for (const auto& [path, size] : files) {
    File f;
    f.Path = path;
    f.Size = size;
    s.addFile(f);
    s.selection().Bytes += size;
  }
  return s;
}

// A file of the given length; sparse where the file system allows, so large sizes cost little.
void makeFile(const std::string& path, int64_t size) {
  fs::create_directories(fs::path(path).parent_path());
  // resize_file needs an existing file, so an empty one is written first. The parents are made
  // before that, Library included, so callers can start from a bare destination.
  test::writeFile(path, "");
  fs::resize_file(path, static_cast<uintmax_t>(size));
}

// The queries are plain functions without state of their own, so their record is kept here and has
// to be cleared before each call to preflight.
std::vector<std::string> asked;  // the paths the recording queries were asked about
Result<int64_t> recordedFree(const std::string& path) {
  asked.push_back(path);
  return kFree;
}
bool recordedFat(const std::string& path) {
  asked.push_back(path);
  return false;
}

// The volume that receives the files is Library's, which may be another than the
// destination's; a Library that is a link is not followed (it is refused later).
TEST(PreflightTest, VolumeQueriesAskAboutTheLibraryFolderWhenItExists) {
  struct Case {
    const char* label;
    std::string_view library;  // "dir", "link" or none
    bool askLibrary;
  };
  const Case cases[] = {
      {"no Library yet", "", false},
      {"Library folder", "dir", true},
      {"Library link", "link", false},
  };
  test::Unmade unmade;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dest;
    if (c.library == "dir") fs::create_directory(dest.sub("Library"));
    if (c.library == "link" && !test::makeDirLink("/", dest.sub("Library"))) {
      unmade.insert(c.label);
      continue;
    }
    asked.clear();
    auto space =
        preflight(dest.path(), selectionOf({{"g/a.bin", 10}}), {recordedFree, recordedFat});
    // The link row ends in an error, but the queries have run by then, so the record is still
    // checked for it.
    EXPECT_TRUE(space.ok() || c.library == "link");
    const std::string want = c.askLibrary ? joinPath(dest.path(), "Library") : dest.path();
    // Each of the two queries leaves one entry, and both must be asked about the same folder.
    EXPECT_EQ(asked, (std::vector<std::string>{want, want}));
  }
  test::skipUnmade(unmade);
}

// A small volume mounted at Library must be the one whose free space is reported.
TEST(PreflightTest, FreeSpaceComesFromAVolumeMountedAtLibrary) {
  TempDir dest;
  fs::create_directory(dest.sub("Library"));
  std::string why;
  if (!test::mountSmallVolume(dest.sub("Library"), why)) GTEST_SKIP() << why;
  auto space = preflight(dest.path(), selectionOf({{"g/a.bin", 10}}));
  auto outer = freeBytes(dest.path());
  // Done before the assertions, since a failed ASSERT returns at once and would leave the volume
  // mounted inside a temporary folder.
  test::unmountVolume(dest.sub("Library"));
  ASSERT_TRUE(space.ok()) << space.error().text();
  ASSERT_TRUE(outer.ok());
  // The bound is 64 MiB, or 67,108,864 bytes. The comparison with the outer volume below then
  // shows that the answer did not come from the destination's own volume.
  EXPECT_LE(space->free, 64 << 20);
  EXPECT_GT(space->free, 0);
  EXPECT_NE(space->free, *outer);
}

TEST(PreflightTest, WithoutLibraryEverythingRemainsAndNothingIsMade) {
  TempDir dest;
  test::HeldSelection s = selectionOf({{"g/a.bin", 10}, {"g/sub/b.bin", 20}});
  auto space = preflight(dest.path(), s, kPlainDrive);
  ASSERT_TRUE(space.ok()) << space.error().text();
  EXPECT_EQ(space->remaining, 30);
  EXPECT_EQ(space->free, kFree);
  EXPECT_TRUE(fs::is_empty(dest.path()));

  // The real figure can't be known here, so it is only required to be above zero.
  auto real = preflight(dest.path(), s);  // the platform's own queries
  ASSERT_TRUE(real.ok()) << real.error().text();
  EXPECT_EQ(real->remaining, 30);
  EXPECT_GT(real->free, 0);
}

// FAT holds files up to 4 GiB less one byte. The limit is tested before the library is
// opened, so it applies even when no Library exists; other file systems have no such limit.
TEST(PreflightTest, FatVolumesRefuseFilesOfFourGibibytes) {
  TempDir dest;
  // 4294967295 is one byte less than 4 GiB. Together with the 1-byte file the selection comes to
  // exactly 4 GiB and still passes, so the limit applies to a single file and not to the sum. The
  // large file stands second, so a check of the first file alone would not do.
  const test::HeldSelection largest = selectionOf({{"g/a.bin", 1}, {"g/b.bin", 4294967295}});
  const test::HeldSelection tooLarge = selectionOf({{"g/a.bin", 1}, {"g/b.bin", 4294967296}});
  auto fits = preflight(dest.path(), largest, kFatDrive);
  ASSERT_TRUE(fits.ok()) << fits.error().text();
  EXPECT_EQ(fits->remaining, 4294967296);

  auto refused = preflight(dest.path(), tooLarge, kFatDrive);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "this filesystem has a 4 GiB file limit. Choose an existing exFAT, APFS, NTFS or ext4 "
            "volume");
  EXPECT_TRUE(preflight(dest.path(), tooLarge, kPlainDrive).ok());
}

TEST(PreflightTest, AFailedFreeSpaceQueryStopsBeforeAnythingElse) {
  TempDir dest;
  // A Library that is a file is refused in its own right. Getting the query's error instead shows
  // which of the two comes first.
  test::writeFile(dest.sub("Library"), "not a directory");
  auto r = preflight(dest.path(), selectionOf({{"g/a.bin", 1}}), {failingFree, notFat});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "free space query failed");
}

TEST(PreflightTest, PresentFinalAndPartialFilesCountAsDone) {
  TempDir dest;
  const std::string lib = dest.sub("Library");
  makeFile(lib + "/g/a.bin", 10);
  makeFile(lib + "/g/a.bin.part", 7);   // beside a final file: not looked at
  makeFile(lib + "/g/b.bin.part", 20);  // exactly complete, not yet renamed
  makeFile(lib + "/g/sub/c.bin.part", 3);
  fs::create_directories(lib + "/g/empty");
  test::HeldSelection s =
      selectionOf({{"g/a.bin", 10},
                   {"g/b.bin", 20},
                   {"g/sub/c.bin", 30},
                   {"g/missing/deep/d.bin", 40},  // parent missing: contributes nothing
                   {"g/empty/e.bin", 50},
                   {"top.bin", 60}});
  auto space = preflight(dest.path(), s, kPlainDrive);
  ASSERT_TRUE(space.ok()) << space.error().text();
  // The six sizes total 210. The final a.bin takes off 10, the complete b.bin.part 20 and the
  // begun c.bin.part 3, which leaves 177. Counting a.bin.part as well would give 170.
  EXPECT_EQ(space->remaining, 210 - 10 - 20 - 3);
  EXPECT_EQ(space->free, kFree);
  EXPECT_FALSE(fs::exists(lib + "/g/missing"));

  // The partial files stay beside the final ones. If both were counted, 7 + 20 + 3 bytes too many
  // would come off and the result would be -30 instead of 0.
  makeFile(lib + "/g/b.bin", 20);
  makeFile(lib + "/g/sub/c.bin", 30);
  makeFile(lib + "/g/missing/deep/d.bin", 40);
  makeFile(lib + "/g/empty/e.bin", 50);
  makeFile(lib + "/top.bin", 60);
  auto done = preflight(dest.path(), s, kPlainDrive);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(done->remaining, 0);
}

TEST(PreflightTest, RefusesWhatCollidesWithTheSelection) {
  // Each maker returns false when this system made no such entry.
  struct Case {
    // The selected a.bin has 10 bytes. A final file must have exactly that size, so 9 and 11 are
    // both refused, while a partial file is refused only above it. The link at the partial path
    // leads to a 1-byte file, which would pass as a partial one if the link were followed.
    const char* label;
    bool (*make)(const std::string& dest);
    std::string text;
  };
  const Case cases[] = {
      {"final file one byte short",
       [](const std::string& d) {
         makeFile(d + "/Library/g/a.bin", 9);
         return true;
       },
       "g/a.bin has a different size. Move it aside first"},
      {"final file one byte long",
       [](const std::string& d) {
         makeFile(d + "/Library/g/a.bin", 11);
         return true;
       },
       "g/a.bin has a different size. Move it aside first"},
      {"partial file one byte long",
       [](const std::string& d) {
         makeFile(d + "/Library/g/a.bin.part", 11);
         return true;
       },
       "oversized partial file for g/a.bin. Move it aside first"},
      {"directory at the final path",
       [](const std::string& d) {
         fs::create_directories(d + "/Library/g/a.bin");
         return true;
       },
       "unsafe or non-regular file at g/a.bin"},
      {"link at the partial path",
       [](const std::string& d) {
         makeFile(d + "/elsewhere", 1);
         fs::create_directories(d + "/Library/g");
         return test::makeFileLink(d + "/elsewhere", d + "/Library/g/a.bin.part");
       },
       "unsafe or non-regular file at g/a.bin.part"},
      {"parent directory is a link",
       [](const std::string& d) {
         fs::create_directories(d + "/Library/real");
         return test::makeDirLink("real", d + "/Library/g");
       },
       "unsafe directory at g"},
      {"Library is a file",
       [](const std::string& d) {
         makeFile(d + "/Library", 0);
         return true;
       },
       "Library must be a real directory"},
  };
  // Nothing stands in the way of h/b.bin, so a folder h would betray a preflight that makes
  // parents before it has refused g/a.bin.
  const test::HeldSelection s = selectionOf({{"g/a.bin", 10}, {"h/b.bin", 5}});
  test::Unmade unmade;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dest;
    if (!c.make(dest.path())) {
      unmade.insert(c.label);
      continue;
    }
    auto r = preflight(dest.path(), s, kPlainDrive);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_FALSE(fs::exists(dest.sub("Library/h")));
  }
  test::skipUnmade(unmade);
}

}  // namespace
}  // namespace quillmere
