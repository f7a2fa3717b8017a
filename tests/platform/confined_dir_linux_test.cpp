// The Linux layer's confinement of names: symbolic links of every kind, FIFOs and sockets,
// under both resolvers. Wine makes no links (CreateSymbolicLinkW answers success and makes
// nothing), and the Windows layer's links, reparse points and texts are tested in
// windows_test.cpp; the behaviour both layers share is in confined_dir_test.cpp.
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/confined_dir.h"
#include "platform/confined_testing.h"
#include "support/confined_fixture.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// The shared fixture's root with links of every kind and a FIFO beside its files.
class ConfinedLinksTest : public test::ConfinedFixture {
 protected:
  void SetUp() override {
    ConfinedFixture::SetUp();
    if (IsSkipped()) return;
    fs::create_directory_symlink("dir", root_ + "/in_link");
    fs::create_directory_symlink("../outside", root_ + "/out_rel");
    fs::create_directory_symlink(outside_, root_ + "/out_abs");
    fs::create_directory_symlink("../../outside", root_ + "/dir/up_rel");
    fs::create_directory_symlink("..", root_ + "/dir/back");
    fs::create_directory_symlink("dir/../..", root_ + "/up_two");
    fs::create_directory_symlink("dir/back/out_rel", root_ + "/chain");
    fs::create_symlink("loop2", root_ + "/loop1");
    fs::create_symlink("loop1", root_ + "/loop2");
    fs::create_symlink("file.txt", root_ + "/file_link");
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0644), 0);
    openRoot();
  }
};

INSTANTIATE_TEST_SUITE_P(Resolvers, ConfinedLinksTest, testing::ValuesIn(test::confinementModes()),
                         test::ConfinedFixture::modeName);

struct Refusal {
  const char* label;
  std::function<Error(const ConfinedDir&)> op;
  std::string text;
  bool pathError;
};

Error errorOf(const Result<OpenFile>& r) { return r.ok() ? Error() : r.error(); }
Error errorOf(const Result<ConfinedDir>& r) { return r.ok() ? Error() : r.error(); }
Error errorOf(const Result<EntryInfo>& r) { return r.ok() ? Error() : r.error(); }

TEST_P(ConfinedLinksTest, RefusesNamesThatEscape) {
  const std::string esc = ": path escapes from parent";
  const Refusal cases[] = {
      {"absolute name", [](auto& d) { return errorOf(d.lstat("/etc/passwd")); },
       "lstat /etc/passwd" + esc, true},
      {"the parent itself", [](auto& d) { return errorOf(d.lstat("..")); }, "lstat .." + esc, true},
      {"climb", [](auto& d) { return errorOf(d.lstat("../outside/secret.txt")); },
       "lstat ../outside/secret.txt" + esc, true},
      {"climb after descending",
       [](auto& d) { return errorOf(d.openFile("dir/../../outside/secret.txt", OpenMode::kRead)); },
       "open dir/../../outside/secret.txt" + esc, true},
      {"relative link out",
       [](auto& d) { return errorOf(d.openFile("out_rel/secret.txt", OpenMode::kRead)); },
       "open out_rel/secret.txt" + esc, true},
      {"absolute link",
       [](auto& d) { return errorOf(d.openFile("out_abs/secret.txt", OpenMode::kRead)); },
       "open out_abs/secret.txt" + esc, true},
      {"link out from a sub-directory",
       [](auto& d) { return errorOf(d.lstat("dir/up_rel/secret.txt")); },
       "lstat dir/up_rel/secret.txt" + esc, true},
      {"link target climbing", [](auto& d) { return errorOf(d.lstat("up_two/outside")); },
       "lstat up_two/outside" + esc, true},
      {"chain of inside links ending outside",
       [](auto& d) { return errorOf(d.lstat("chain/secret.txt")); }, "lstat chain/secret.txt" + esc,
       true},
      {"create through a link",
       [](auto& d) {
         return errorOf(d.openFile("out_rel/new.txt", OpenMode::kWriteCreateExclusive));
       },
       "open out_rel/new.txt" + esc, true},
      {"mkdir through a link", [](auto& d) { return d.makeDir("out_abs/new", 0755); },
       "mkdir out_abs/new" + esc, true},
      {"remove through a link", [](auto& d) { return d.remove("out_rel/secret.txt"); },
       "remove out_rel/secret.txt" + esc, true},
      {"open sub-directory outside", [](auto& d) { return errorOf(d.openSub("dir/up_rel/x")); },
       "open dir/up_rel/x" + esc, true},
      {"link from outside", [](auto& d) { return d.link("out_rel/secret.txt", "stolen"); },
       "link out_rel/secret.txt stolen" + esc, false},
      {"rename to outside", [](auto& d) { return d.rename("file.txt", "out_rel/file.txt"); },
       "rename file.txt out_rel/file.txt" + esc, false},
      {"rename from outside", [](auto& d) { return d.rename("../outside/secret.txt", "x"); },
       "rename ../outside/secret.txt x" + esc, false},
      {"final link to outside is not opened",
       [](auto& d) { return errorOf(d.openFile("out_rel", OpenMode::kRead)); },
       "open out_rel: too many levels of symbolic links", true},
      {"final link inside is not opened either",
       [](auto& d) { return errorOf(d.openFile("file_link", OpenMode::kReadWriteAppend)); },
       "open file_link: too many levels of symbolic links", true},
      {"final link as sub-directory", [](auto& d) { return errorOf(d.openSub("in_link")); },
       "open in_link: not a directory", true},
      {"link loop", [](auto& d) { return errorOf(d.lstat("loop1/x")); },
       "lstat loop1/x: too many levels of symbolic links", true},
      {"NUL inside a name",
       [](auto& d) {
         return errorOf(d.openFile(std::string("file.txt\0/x", 11), OpenMode::kRead));
       },
       std::string("open file.txt\0/x: invalid argument", 34), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Error e = c.op(dir_);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(isPathError(e), c.pathError);
    EXPECT_FALSE(isNotFound(e));
  }
  EXPECT_FALSE(fs::exists(root_ + "/stolen"));
  EXPECT_EQ(readFile(root_ + "/file.txt"), "hello");
}

TEST_P(ConfinedLinksTest, ResolvesNamesThatStayInside) {
  struct Case {
    const char* name;
    EntryType type;
  };
  const Case cases[] = {
      {"file.txt", EntryType::kRegular},
      {"./dir//inner.txt", EntryType::kRegular},
      {"dir/../file.txt", EntryType::kRegular},
      {"in_link/inner.txt", EntryType::kRegular},  // a link inside, in the directory part
      {"dir/back/dir/back/file.txt", EntryType::kRegular},
      {"in_link", EntryType::kSymlink},  // the final link is reported, not followed
      {"out_abs", EntryType::kSymlink},
      {"dir", EntryType::kDirectory},
      {".", EntryType::kDirectory},
      {"fifo", EntryType::kNamedPipe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = dir_.lstat(c.name);
    ASSERT_TRUE(info.ok()) << info.error().text();
    EXPECT_EQ(info->type, c.type);
  }
  auto viaLink = dir_.openFile("in_link/inner.txt", OpenMode::kRead);
  ASSERT_TRUE(viaLink.ok()) << viaLink.error().text();
  std::string buf(16, '\0');
  auto n = viaLink->read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(buf.substr(0, *n), "inner");

  auto sub = dir_.openSub("in_link/sub");
  ASSERT_TRUE(sub.ok()) << sub.error().text();
  EXPECT_EQ(sub->path(), root_ + "/in_link/sub");
  // The sub-directory handle is a root of its own: its parent is outside it.
  auto up = sub->lstat("../inner.txt");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().text(), "lstat ../inner.txt: path escapes from parent");
}

TEST_P(ConfinedLinksTest, LinksRenamesAndRemoves) {
  ASSERT_TRUE(dir_.link("file.txt", "dir/sub/hard.txt").ok());
  auto a = dir_.lstat("file.txt");
  auto b = dir_.lstat("dir/sub/hard.txt");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(a->sameFile(*b));
  // A link at the existing name is linked itself, never the file it points to.
  ASSERT_TRUE(dir_.link("out_abs", "copy_of_link").ok());
  auto copy = dir_.lstat("copy_of_link");
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->type, EntryType::kSymlink);

  ASSERT_TRUE(dir_.rename("dir/sub/hard.txt", "in_link/moved.txt").ok());
  EXPECT_EQ(readFile(root_ + "/dir/moved.txt"), "hello");

  ASSERT_TRUE(dir_.remove("dir/moved.txt").ok());
  ASSERT_TRUE(dir_.remove("dir/sub").ok());
  ASSERT_TRUE(dir_.remove("copy_of_link").ok());  // removes the link, not what it names
  ASSERT_TRUE(dir_.remove("out_rel").ok());
  EXPECT_FALSE(fs::exists(root_ + "/dir/sub"));
  Error gone = dir_.remove("dir/moved.txt");
  EXPECT_EQ(gone.text(), "remove dir/moved.txt: no such file or directory");
  EXPECT_TRUE(isNotFound(gone));
}

// A file that appears at the new name after the caller's probe must survive the rename, on
// every kind of file system: with the kernel's non-replacing rename, with the link-and-remove
// fallback where that is refused, and with no safe way at all, where nothing is renamed.
TEST_P(ConfinedLinksTest, RenameNeverReplacesATargetThatAppeared) {
  struct Case {
    const char* label;
    bool noReplaceRefused, linksRefused;
    std::string refusal;  // the error while the target exists
    bool renames;         // whether the rename succeeds once the target is gone
  };
  const std::string noWay =
      "rename dir/src dir/dst: this file system can neither link nor rename without replacing";
  const Case cases[] = {
      {"non-replacing rename", false, false, "rename dir/src dir/dst: file exists", true},
      {"link and remove", true, false, "rename dir/src dir/dst: file exists", true},
      {"neither", true, true, noWay, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    refuseRenameNoReplace(c.noReplaceRefused);
    refuseHardLinks(c.linksRefused);
    writeFile(root_ + "/dir/src", "ours");
    writeFile(root_ + "/dir/dst", "theirs");
    Error e = dir_.rename("dir/src", "dir/dst");
    EXPECT_EQ(e.text(), c.refusal);
    EXPECT_EQ(isAlreadyExists(e), c.renames);
    EXPECT_FALSE(isPathError(e));
    EXPECT_EQ(readFile(root_ + "/dir/dst"), "theirs");
    EXPECT_EQ(readFile(root_ + "/dir/src"), "ours");

    fs::remove(root_ + "/dir/dst");
    e = dir_.rename("dir/src", "dir/dst");
    EXPECT_EQ(e.ok(), c.renames) << e.text();
    EXPECT_EQ(fs::exists(root_ + "/dir/src"), !c.renames);
    EXPECT_EQ(fs::exists(root_ + "/dir/dst"), c.renames);
    fs::remove(root_ + "/dir/src");
    fs::remove(root_ + "/dir/dst");
  }
  refuseRenameNoReplace(false);
  refuseHardLinks(false);
}

TEST_P(ConfinedLinksTest, SpecialEntriesNeitherHangNorPassAsFiles) {
  // Opening a pipe for reading would wait for a writer forever without O_NONBLOCK.
  auto fifo = dir_.openFile("fifo", OpenMode::kRead);
  ASSERT_TRUE(fifo.ok()) << fifo.error().text();
  auto info = fifo->stat();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->type, EntryType::kNamedPipe);

  std::string sock = root_ + "/sock";
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  sock.copy(addr.sun_path, sock.size());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto sockInfo = dir_.lstat("sock");
  ASSERT_TRUE(sockInfo.ok());
  EXPECT_EQ(sockInfo->type, EntryType::kSocket);
  auto opened = dir_.openFile("sock", OpenMode::kRead);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text(), "open sock: no such device or address");
  ::close(s);

  auto d = dir_.openFile("dir", OpenMode::kRead);
  ASSERT_TRUE(d.ok());
  std::string buf(4, '\0');
  auto n = d->read(buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text(), "read dir: is a directory");
  EXPECT_FALSE(dir_.openFile("dir", OpenMode::kWriteCreateExclusive).ok());
}

// What a probe saw may be swapped before the open: a link put at the name, or a parent
// directory replaced by a link to outside. The open must refuse, not follow.
TEST_P(ConfinedLinksTest, EntriesSwappedAfterTheProbeAreRefused) {
  fs::create_directories(root_ + "/swap");
  writeFile(root_ + "/swap/victim", "mine");
  auto probe = dir_.lstat("swap/victim");
  ASSERT_TRUE(probe.ok() && probe->isRegular());

  fs::remove(root_ + "/swap/victim");
  fs::create_symlink(outside_ + "/secret.txt", root_ + "/swap/victim");
  auto file = dir_.openFile("swap/victim", OpenMode::kReadWriteAppend);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().text(), "open swap/victim: too many levels of symbolic links");

  fs::remove_all(root_ + "/swap");
  fs::create_directory_symlink("../outside", root_ + "/swap");
  auto created = dir_.openFile("swap/victim", OpenMode::kWriteCreateExclusive);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().text(), "open swap/victim: path escapes from parent");
}

// A second thread flips a directory and a link to outside back and forth while this one
// creates files and directories through that name. Whatever the timing, nothing lands
// outside (the fixture checks the canary folder afterwards).
TEST_P(ConfinedLinksTest, ConcurrentSwapsNeverReachOutside) {
  const std::string flip = root_ + "/flip";
  const std::string real = root_ + "/flip_real";
  const std::string link = root_ + "/flip_link";
  fs::create_directories(real);
  fs::create_directory_symlink("../outside", link);
  fs::rename(real, flip);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // renameat2 with RENAME_EXCHANGE would be atomic; two renames leave short gaps, which
    // only make more of the opens fail with not-found.
    bool isDir = true;
    while (!stop.load()) {
      std::error_code ec;
      fs::rename(flip, isDir ? real : link, ec);
      fs::rename(isDir ? link : real, flip, ec);
      isDir = !isDir;
    }
  });
  int made = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string name = "flip/f" + std::to_string(i);
    auto f = dir_.openFile(name, OpenMode::kWriteCreateExclusive);
    if (f.ok()) ++made;
    if (dir_.makeDir("flip/d" + std::to_string(i), 0755).ok()) ++made;
  }
  stop.store(true);
  swapper.join();
  RecordProperty("created_inside", made);
}

}  // namespace
}  // namespace quillmere
