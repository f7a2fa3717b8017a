// The Windows platform layer: confinement of names, the file operations and their error kinds,
// the library lock, link counts and the volume and process queries. Runs on Windows (and under
// Wine); the Linux layer has tests of its own beside this file.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/confined_dir.h"
#include "platform/disk.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/reparse_windows.h"
#include "platform/sys/text_windows.h"
#include "support/system.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own holding root, to which dir_ is confined, and beside it
// outside, where an escape would show. root starts with two entries, the empty folder dir and
// file.txt of 5 bytes, and the tests count on both.
class WindowsDirTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, the test name keeps the tests of one run apart.
    base_ = fs::temp_directory_path() /
            fs::path("quillmere-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder under the same process id, and its entries
    // would upset the counts and the exclusive creations.
    fs::remove_all(base_);
    fs::create_directories(base_ / "root" / "dir");
    fs::create_directories(base_ / "outside");
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before the next step.
    std::ofstream(base_ / "outside" / "secret.txt") << "canary";
    std::ofstream(base_ / "root" / "file.txt") << "hello";
    root_ = base_.string() + "\\root";
    auto dir = ConfinedDir::open(root_);
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    dir_ = std::move(*dir);
  }
  void TearDown() override {
    dir_.close().ignore();  // a read-only directory handle has nothing to lose
    std::error_code ec;
    // The error_code form does not throw, so a failed clean-up does not fail a test that has
    // passed.
    fs::remove_all(base_, ec);
  }
  // Each entry adds its bare name and a semicolon, so the untouched folder gives exactly
  // "secret.txt;". The order of a directory walk is unspecified, which does not matter while there
  // is one entry.
  std::string outsideListing() const {
    std::string names;
    for (const auto& e : fs::recursive_directory_iterator(base_ / "outside"))
      names += e.path().filename().string() + ";";
    return names;
  }

  fs::path base_;
  std::string root_;
  ConfinedDir dir_;
};

// Names that leave the directory, or that Windows cannot hold as given, are refused before
// any system call and leave everything as it was.
TEST_F(WindowsDirTest, RefusesEscapingAndUnholdableNames) {
  const std::string escapes = "path escapes from parent";
  const std::string invalid = win32Reason(ERROR_INVALID_NAME);  // the system's own text
  // The place of a colon decides the reason. "C:file.txt" is relative to the current folder of
  // drive C and so leaves root, while "file.txt:stream" names a stream of a file inside it and is
  // refused as an invalid name.
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"C:\\Windows\\win.ini", escapes},
      {"C:file.txt", escapes},
      {"\\file.txt", escapes},
      {"/file.txt", escapes},
      {"\\\\server\\share\\x", escapes},
      {"\\\\?\\C:\\x", escapes},
      {"..\\outside\\secret.txt", escapes},
      {"dir/../../outside/secret.txt", escapes},
      {"file.txt:stream", invalid},
      {"dir\\x:$DATA", invalid},
      {"trailing.", invalid},
      {"trailing ", invalid},
      {"dir\\CON", invalid},
      {"nul.txt", invalid},
      {"CONIN$", invalid},
      {"dir/com\xc2\xb9", invalid},  // with an extension the system decides, as for nul.txt
      {"a<b", invalid},
      {"a|b", invalid},
      {"a?b", invalid},
      {"a*b", invalid},
      {std::string("a\x01", 2), invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Error texts show the name with backslashes whatever the caller wrote, so the expected text
    // is converted the same way.
    std::string shown = c.name;
    for (char& ch : shown) {
      if (ch == '/') ch = '\\';
    }
    Error e = dir_.makeDir(c.name, 0755);
    EXPECT_EQ(e.text(), "mkdir " + shown + ": " + c.reason);
    EXPECT_TRUE(isPathError(e));
    EXPECT_FALSE(isNotFound(e));
    // This mode creates missing files, so a name that slipped through could leave an entry for the
    // checks after the loop to find.
    auto f = dir_.openFile(c.name, OpenMode::kReadWriteCreateAppend);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().text(), "open " + shown + ": " + c.reason);
  }
  EXPECT_EQ(outsideListing(), "secret.txt;");
  // Counts only what lies directly under root: still dir and file.txt.
  EXPECT_EQ(std::distance(fs::directory_iterator(base_ / "root"), fs::directory_iterator()), 2);
}

TEST_F(WindowsDirTest, AcceptsBothSeparatorsAndReportsNativePaths) {
  ASSERT_TRUE(dir_.makeDir("dir/a", 0755).ok());
  auto f = dir_.openFile("dir\\a/new.txt", OpenMode::kWriteCreateExclusive);
  ASSERT_TRUE(f.ok()) << f.error().text();
  ASSERT_TRUE(f->write("12345").ok());
  ASSERT_TRUE(f->close().ok());
  auto info = dir_.lstat("dir/a/new.txt");
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info->type, EntryType::kRegular);
  EXPECT_EQ(info->size, 5);

  auto missing = dir_.lstat("dir/none/x.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(isNotFound(missing.error()));
  // The folder none is missing here, not just the last element, yet the reason is that of a
  // missing file.
  EXPECT_EQ(missing.error().text(), "lstat dir\\none\\x.txt: " + win32Reason(ERROR_FILE_NOT_FOUND));

  auto sub = dir_.openSub("dir/a");
  ASSERT_TRUE(sub.ok()) << sub.error().text();
  EXPECT_EQ(sub->path(), root_ + "\\dir\\a");
  auto again = sub->lstat("new.txt");
  ASSERT_TRUE(again.ok());
  // The identity must not depend on the folder handle through which the entry was reached.
  EXPECT_TRUE(again->sameFile(*info));
  EXPECT_EQ(dir_.lstat("dir")->type, EntryType::kDirectory);
  EXPECT_EQ(dir_.lstat(".")->type, EntryType::kDirectory);
}

TEST_F(WindowsDirTest, ErrorKindsOfExistingAndMissingEntries) {
  Error twice = dir_.makeDir("dir", 0755);
  EXPECT_TRUE(isAlreadyExists(twice)) << twice.text();
  auto exclusive = dir_.openFile("file.txt", OpenMode::kWriteCreateExclusive);
  ASSERT_FALSE(exclusive.ok());
  EXPECT_TRUE(isAlreadyExists(exclusive.error())) << exclusive.error().text();
  auto resume = dir_.openFile("none.part", OpenMode::kReadWriteAppend);
  ASSERT_FALSE(resume.ok());
  EXPECT_TRUE(isNotFound(resume.error())) << resume.error().text();
  EXPECT_TRUE(isNotFound(dir_.remove("none.txt")));
  // A directory opens for reading, as on Linux, and its type then tells the caller what it is;
  // no mode that writes opens one.
  auto folder = dir_.openFile("dir", OpenMode::kRead);
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  EXPECT_EQ(folder->stat()->type, EntryType::kDirectory);
  EXPECT_FALSE(dir_.openFile("dir", OpenMode::kReadWriteAppend).ok());
  EXPECT_FALSE(dir_.openSub("file.txt").ok());
  Error pair = dir_.rename("none.txt", "other.txt");
  EXPECT_TRUE(isNotFound(pair));
  EXPECT_FALSE(isPathError(pair));
  EXPECT_EQ(pair.text(), "rename none.txt other.txt: " + win32Reason(ERROR_FILE_NOT_FOUND));
}

TEST_F(WindowsDirTest, AppendModesWriteAtTheEndWhereverTheReadPositionIs) {
  auto f = dir_.openFile("dir/x.part", OpenMode::kReadWriteCreateExclusiveAppend);
  ASSERT_TRUE(f.ok()) << f.error().text();
  ASSERT_TRUE(f->write("abc").ok());
  ASSERT_TRUE(f->seekStart().ok());
  char buf[8];
  auto got = f->read({buf, 2});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buf, *got), "ab");
  // The read has left the position at 2, so a write there would turn "abc" into "abdef". Appending
  // gives "abcdef", the 6 bytes checked after the file is opened again.
  ASSERT_TRUE(f->write("def").ok());
  ASSERT_TRUE(f->sync().ok());
  ASSERT_TRUE(f->close().ok());
  auto r = dir_.openFile("dir/x.part", OpenMode::kReadWriteAppend);
  ASSERT_TRUE(r.ok());
  // The buffer takes 8 bytes and the file has 6, so the length has to come from the result, not
  // from the size asked for.
  auto all = r->readAt(0, {buf, 8});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(std::string(buf, *all), "abcdef");
  EXPECT_EQ(r->stat()->size, 6);
}

TEST_F(WindowsDirTest, LinkRenameAndRemove) {
  ASSERT_TRUE(dir_.link("file.txt", "dir/linked.txt").ok());
  auto a = dir_.lstat("file.txt");
  auto b = dir_.lstat("dir/linked.txt");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(a->sameFile(*b));
  auto f = dir_.openFile("file.txt", OpenMode::kRead);
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(singleLink(*f));
  f->close().ignore();  // read only
  Error exists = dir_.link("file.txt", "dir/linked.txt");
  EXPECT_TRUE(isAlreadyExists(exists)) << exists.text();

  ASSERT_TRUE(dir_.remove("dir/linked.txt").ok());
  // Opened afresh once the second name is gone, when the count must be back to one.
  f = dir_.openFile("file.txt", OpenMode::kRead);
  EXPECT_TRUE(singleLink(*f));
  f->close().ignore();  // read only

  std::ofstream(base_ / "root" / "dir" / "old.txt") << "old";
  Error kept = dir_.rename("file.txt", "dir/old.txt");  // never replaces an existing name
  EXPECT_TRUE(isAlreadyExists(kept)) << kept.text();
  // The sizes tell the files apart: 5 bytes of "hello" and 3 of "old" show that the refused rename
  // neither moved nor overwrote anything.
  EXPECT_EQ(dir_.lstat("file.txt")->size, 5);
  EXPECT_EQ(dir_.lstat("dir/old.txt")->size, 3);
  ASSERT_TRUE(dir_.rename("file.txt", "dir/new.txt").ok());
  EXPECT_TRUE(isNotFound(dir_.lstat("file.txt").error()));
  EXPECT_EQ(dir_.lstat("dir/new.txt")->size, 5);
  EXPECT_FALSE(dir_.remove("dir").ok());  // not empty
  ASSERT_TRUE(dir_.remove("dir/old.txt").ok());
  ASSERT_TRUE(dir_.remove("dir/new.txt").ok());
  ASSERT_TRUE(dir_.remove("dir").ok());
  // root is empty by now, so the refusal cannot come from leftover entries: the opened directory
  // itself may not be removed through ".".
  EXPECT_FALSE(dir_.remove(".").ok());
  EXPECT_TRUE(fs::exists(base_ / "root"));
}

// What an indexer, a backup tool or a preview pane does: opens the file for reading, sharing
// reading and writing, and without FILE_SHARE_DELETE unless asked to share that too. Sharing is
// decided per open, so a handle of this process stands for one of another program.
HANDLE holdFile(const fs::path& path, bool shareDelete) {
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDelete ? FILE_SHARE_DELETE : 0);
  return ::CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The partial file's handle holds DELETE from its open, so a later holder that does not share
// deletion is turned away, and one that does cannot stop the link, rename and removal made
// through the handle.
TEST_F(WindowsDirTest, FinishingThroughTheHandleOutlastsOtherHolders) {
  auto f = dir_.openFile("dir/a.bin.part", OpenMode::kReadWriteCreateExclusiveAppend);
  ASSERT_TRUE(f.ok()) << f.error().text();
  ASSERT_TRUE(f->write("abc").ok());
  const fs::path part = base_ / "root" / "dir" / "a.bin.part";
  HANDLE refused = holdFile(part, false);
  EXPECT_EQ(refused, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE holder = holdFile(part, true);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(dir_.linkOpen(*f, "dir/a.bin.part", "dir/a.bin").ok());
  Error exists = dir_.linkOpen(*f, "dir/a.bin.part", "dir/a.bin");
  EXPECT_TRUE(isAlreadyExists(exists)) << exists.text();
  ASSERT_TRUE(dir_.removeOpen(*f, "dir/a.bin.part").ok());
  ASSERT_TRUE(f->close().ok());
  ::CloseHandle(holder);
  EXPECT_TRUE(isNotFound(dir_.lstat("dir/a.bin.part").error()));
  EXPECT_EQ(dir_.lstat("dir/a.bin")->size, 3);

  auto g = dir_.openFile("b.part", OpenMode::kReadWriteCreateExclusiveAppend);
  ASSERT_TRUE(g.ok());
  holder = holdFile(base_ / "root" / "b.part", true);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(g->write("xy").ok());
  Error kept = dir_.renameOpen(*g, "b.part", "file.txt");  // never replaces
  EXPECT_TRUE(isAlreadyExists(kept)) << kept.text();
  ASSERT_TRUE(dir_.renameOpen(*g, "b.part", "dir/b.part.rejected-0123456789ab").ok());
  ASSERT_TRUE(g->close().ok());
  ::CloseHandle(holder);
  EXPECT_TRUE(isNotFound(dir_.lstat("b.part").error()));
  EXPECT_EQ(dir_.lstat("dir/b.part.rejected-0123456789ab")->size, 2);
}

// A holder that was there first, before this run resumed the partial file, leaves the handle
// without DELETE access: the resume goes on, the link is made, and the removal of the partial
// name reports the holder until it lets go.
TEST_F(WindowsDirTest, ResumeBesideAHolderThatWasThereFirst) {
  std::ofstream(base_ / "root" / "c.part") << "abc";
  HANDLE holder = holdFile(base_ / "root" / "c.part", false);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto f = dir_.openFile("c.part", OpenMode::kReadWriteAppend);
  ASSERT_TRUE(f.ok()) << f.error().text();
  ASSERT_TRUE(f->write("def").ok());
  ASSERT_TRUE(f->sync().ok());
  ASSERT_TRUE(dir_.linkOpen(*f, "c.part", "c").ok());
  Error held = dir_.removeOpen(*f, "c.part");
  EXPECT_EQ(held.text(), "remove c.part: " + win32Reason(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(isPathError(held));
  ::CloseHandle(holder);
  ASSERT_TRUE(dir_.removeOpen(*f, "c.part").ok());
  ASSERT_TRUE(f->close().ok());
  EXPECT_TRUE(isNotFound(dir_.lstat("c.part").error()));
  EXPECT_EQ(dir_.lstat("c")->size, 6);
}

// Only a name surrogate is a link; every other reparse tag marks a file or directory that the
// library uses as it is (a OneDrive folder with files on demand, a deduplicated volume,
// compressed system files).
TEST(WindowsReparseTest, OnlyNameSurrogatesAreLinks) {
  constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  struct Case {
    const char* what;
    DWORD attributes;
    ULONG tag;
    bool link;
    EntryType type;
  } cases[] = {
      {"symbolic link to a file", kFile, IO_REPARSE_TAG_SYMLINK, true, EntryType::kSymlink},
      {"symbolic link to a directory", kDir, IO_REPARSE_TAG_SYMLINK, true, EntryType::kSymlink},
      {"junction or mount point", kDir, IO_REPARSE_TAG_MOUNT_POINT, true, EntryType::kIrregular},
      {"WSL symbolic link", kFile, 0xA000001D, true, EntryType::kIrregular},
      {"projected file system tombstone", kFile, 0xA0000022, true, EntryType::kIrregular},
      {"any other name surrogate", kDir, 0xA0001234, true, EntryType::kIrregular},
      {"cloud file on demand", kFile, IO_REPARSE_TAG_CLOUD, false, EntryType::kRegular},
      {"cloud folder", kDir, 0x9000601A /* IO_REPARSE_TAG_CLOUD_6 */, false, EntryType::kDirectory},
      {"deduplicated file", kFile, IO_REPARSE_TAG_DEDUP, false, EntryType::kRegular},
      {"compressed system file", kFile, 0x80000017 /* IO_REPARSE_TAG_WOF */, false,
       EntryType::kRegular},
      {"OneDrive folder", kDir, 0x80000021 /* IO_REPARSE_TAG_ONEDRIVE */, false,
       EntryType::kDirectory},
      {"a surrogate tag without the reparse attribute", FILE_ATTRIBUTE_ARCHIVE,
       IO_REPARSE_TAG_SYMLINK, false, EntryType::kRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(redirectsName(c.attributes, c.tag), c.link);
    EXPECT_EQ(entryTypeOf(c.attributes, c.tag, FILE_TYPE_DISK), c.type);
  }
  EXPECT_EQ(entryTypeOf(FILE_ATTRIBUTE_NORMAL, 0, FILE_TYPE_PIPE), EntryType::kNamedPipe);
  EXPECT_EQ(entryTypeOf(FILE_ATTRIBUTE_NORMAL, 0, FILE_TYPE_CHAR), EntryType::kCharDevice);
}

// Real links, where the system makes them: reported by lstat, never followed, refused on the
// way to a file and at the name of a file or directory to open.
TEST_F(WindowsDirTest, RealLinksAreReportedAndRefused) {
  const fs::path root = base_ / "root";
  bool junction = test::makeJunction((root / "junction").string(), (base_ / "outside").string());
  bool fileLink = test::makeFileLink((base_ / "outside" / "secret.txt").string(),
                                     (root / "file-link").string());
  bool dirLink = test::makeDirLink((base_ / "outside").string(), (root / "dir-link").string());
  if (!junction && !fileLink && !dirLink) {
    GTEST_SKIP() << "this system made no junction and no symbolic link (Wine makes none)";
  }
  const std::string reparse = "path passes through a reparse point";
  struct Case {
    bool made;
    std::string name;
    EntryType type;
    bool directory;
  } cases[] = {
      {junction, "junction", EntryType::kIrregular, true},
      {fileLink, "file-link", EntryType::kSymlink, false},
      {dirLink, "dir-link", EntryType::kSymlink, true},
  };
  for (const Case& c : cases) {
    if (!c.made) continue;
    SCOPED_TRACE(c.name);
    auto info = dir_.lstat(c.name);
    ASSERT_TRUE(info.ok()) << info.error().text();
    EXPECT_EQ(info->type, c.type);
    auto f = dir_.openFile(c.name, OpenMode::kRead);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().text(), "open " + c.name + ": " + reparse);
    EXPECT_FALSE(dir_.openSub(c.name).ok());
    if (c.directory) {
      auto through = dir_.openFile(c.name + "/secret.txt", OpenMode::kRead);
      ASSERT_FALSE(through.ok());
      EXPECT_EQ(through.error().text(), "open " + c.name + "\\secret.txt: " + reparse);
      EXPECT_FALSE(dir_.makeDir(c.name + "/new", 0755).ok());
    }
  }
  EXPECT_EQ(outsideListing(), "secret.txt;");
}

// The identity that tells a resumed partial file from a replaced one: the file number alone,
// the volume being the same for every entry of one ConfinedDir. Times are those of the clock.
TEST_F(WindowsDirTest, IdentityAndTimeOfEntries) {
  // Has the same content and size as file.txt, so only the identity can tell the two apart.
  std::ofstream(base_ / "root" / "dir" / "twin.txt") << "hello";
  auto a = dir_.lstat("file.txt");
  auto twin = dir_.lstat("dir/twin.txt");
  auto d = dir_.lstat("dir");
  ASSERT_TRUE(a.ok() && twin.ok() && d.ok());
  EXPECT_FALSE(a->sameFile(*twin));
  EXPECT_FALSE(a->sameFile(*d));
  EXPECT_TRUE(a->sameFile(*dir_.lstat("file.txt")));
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // One minute in nanoseconds. The first factor is int64_t because 60,000,000,000 does not fit a
  // 32-bit int. Windows counts file times in 100 ns steps from the year 1601, so a slip in epoch
  // or unit would fall far outside this margin.
  EXPECT_LT(std::abs(twin->modNanos - now), int64_t{60} * 1000 * 1000 * 1000);
  EXPECT_EQ(twin->size, 5);
}

TEST_F(WindowsDirTest, LockIsExclusiveUntilTheHolderCloses) {
  auto first = dir_.openFile(".quillmere.lock", OpenMode::kReadWriteCreateAppend);
  auto second = dir_.openFile(".quillmere.lock", OpenMode::kReadWriteCreateAppend);
  // Both opens must succeed, so that it is the lock and not the sharing mode that keeps the second
  // holder out.
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(lock(*first).ok());
  Error held = lock(*second);
  // An Error converts to true when it holds a failure, the reverse of ok().
  ASSERT_TRUE(held);
  EXPECT_EQ(held.text(),
            "cannot lock Library. Close other builders or check filesystem locking support (lock "
            ".quillmere.lock: " +
                win32Reason(ERROR_LOCK_VIOLATION) + ")");
  ASSERT_TRUE(first->close().ok());
  EXPECT_TRUE(lock(*second).ok());
}

TEST(WindowsVolumeTest, FileSystemNamesAndFreeSpace) {
  EXPECT_TRUE(isSmallFilesOnlyName("FAT32"));
  EXPECT_TRUE(isSmallFilesOnlyName("FAT"));
  // The name is matched with its case, so the lower-case form is not recognised.
  EXPECT_FALSE(isSmallFilesOnlyName("fat32"));
  EXPECT_FALSE(isSmallFilesOnlyName("exFAT"));
  EXPECT_FALSE(isSmallFilesOnlyName("NTFS"));
  std::string tmp = fs::temp_directory_path().string();
  auto free = freeBytes(tmp);
  ASSERT_TRUE(free.ok()) << free.error().text();
  EXPECT_GT(*free, 0);
  EXPECT_FALSE(smallFilesOnly(tmp));
  // A volume that cannot be queried applies no limit, while freeBytes reports the failure. Both
  // lines rely on this path not existing.
  EXPECT_FALSE(smallFilesOnly("Q:\\no\\such\\volume"));
  EXPECT_FALSE(freeBytes("Q:\\no\\such\\volume").ok());
}

TEST(WindowsProcessTest, PathsInTheSystemsOwnForm) {
  // Climbing stops at the root: "C:\.." stays "C:\". A relative path keeps what it cannot cancel,
  // so in "a\..\..\b" the first ".." removes a and the second remains. For a network path the
  // server and share stay in place.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\a\\..\\b\\.\\c", "C:\\b\\c"},
      {"C:/a//b/", "C:\\a\\b"},
      {"C:\\..", "C:\\"},
      {"a\\..\\..\\b", "..\\b"},
      {"", "."},
      {"\\\\srv\\share\\a\\..", "\\\\srv\\share"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
  auto abs = absolutePath("x\\..\\y");
  ASSERT_TRUE(abs.ok());
  // The drive letter depends on where the test runs, so only the colon and backslash after it and
  // the end of the path are checked.
  EXPECT_EQ(abs->substr(1, 2), ":\\");
  EXPECT_TRUE(abs->ends_with("\\y"));
  auto folder = programFolder();
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(isDirectory(*folder));
  EXPECT_EQ(osName(), "windows");
  // Holds for 64-bit x86 builds, the only ones this test expects.
  EXPECT_EQ(archName(), "amd64");
}

}  // namespace
}  // namespace quillmere
