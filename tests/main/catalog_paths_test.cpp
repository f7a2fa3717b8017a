#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/catalog.h"
#include "platform/confined_dir.h"
#include "support/temp_dir.h"

// The path rules that keep a catalog's names within what the file systems of both builds can
// hold, and apart from each other. Built for Windows as well, so that the Windows loader is
// seen to refuse the same names.

namespace quillmere {
namespace {

// A catalog with one collection "c" whose files have the given paths (JSON string contents).
std::string catalogOf(const std::vector<std::string>& paths) {
  std::string files;
  for (const std::string& path : paths) {
    if (!files.empty()) files += ',';
    files += R"({"path":")" + path + R"(","size":1,"sha256":")" + std::string(64, 'a') +
             R"(","url":"https://h/x","source":0})";
  }
  return R"({"groups":[{"id":"c","bytes":)" + std::to_string(paths.size()) + R"(,"files":[)" +
         files + R"(],"sources":[{}]}]})";
}

// Names the target systems cannot hold, store under another name or would confuse with
// another path: each is refused at load with the path printed safely, and explainCatalog names
// the rule. Paths are given as JSON string contents, all in collection "c".
TEST(CatalogPaths, NamesTheTargetsCannotHoldOrThatClashAreRefused) {
  const std::string inC = "c/";
  const std::string a228(228, 'a');
  const std::string a255(255, 'a');
  std::string euro76, emoji57;  // 228 bytes in 76 (3-byte) and 57 (4-byte, 2 units) characters
  for (int i = 0; i < 76; ++i) euro76 += "\u20ac";
  for (int i = 0; i < 57; ++i) emoji57 += "\U0001F600";
  const std::string dotOrSpace =
      "path has an element that ends with a dot or a space, which Windows drops";
  const std::string forbidden =
      "path contains one of < > \" | ? * or a control character, which Windows refuses";
  const std::string tooLong =
      "path has an element too long for a file name (255 bytes at most, and 228 for the last "
      "one, whose set-aside download adds 27)";
  const std::string shortName =
      "path has an element in the form of a Windows short name (\"~\" and digits), which can "
      "name another file";
  const std::string inFile = "path lies in a folder that is an earlier path";
  const std::string isFolder = "path is the folder of an earlier path";
  const struct {
    std::vector<std::string> paths;
    std::string refused;  // the path in the message as %q prints it; empty: accepted
    std::string rule;
  } rows[] = {
      {{"c/a."}, "c/a.", dotOrSpace},
      {{"c/a /b"}, "c/a /b", dotOrSpace},
      {{"c/x/b.bin..."}, "c/x/b.bin...", dotOrSpace},
      {{"c/a<b"}, "c/a<b", forbidden},
      {{"c/a>b"}, "c/a>b", forbidden},
      {{R"(c/a\"b)"}, R"(c/a\"b)", forbidden},
      {{"c/a|b"}, "c/a|b", forbidden},
      {{"c/a?b"}, "c/a?b", forbidden},
      {{"c/a*b"}, "c/a*b", forbidden},
      {{R"(c/a\u0000b)"}, R"(c/a\x00b)", forbidden},
      {{R"(c/a\tb)"}, R"(c/a\tb)", forbidden},
      {{R"(c/a\u001b[2Jb)"}, R"(c/a\x1b[2Jb)", forbidden},
      {{R"(c/a\u001f/b)"}, R"(c/a\x1f/b)", forbidden},
      {{inC + a228 + "a"}, inC + a228 + "a", tooLong},
      {{inC + a255 + "a/b"}, inC + a255 + "a/b", tooLong},
      {{inC + euro76 + "\u20ac"}, inC + euro76 + "\u20ac", tooLong},
      {{inC + emoji57 + "a"}, inC + emoji57 + "a", tooLong},
      {{"c/a", "c/a/b.bin"}, "c/a/b.bin", inFile},
      {{"c/x/y/b.bin", "c/X/Y"}, "c/X/Y", isFolder},
      {{"c/a.bin", "c/A.BIN.part/x"},
       "c/A.BIN.part/x",
       "path lies in a folder that is an earlier path plus \".part\", the name of that file's "
       "partial download"},
      {{"c/a.bin.part/x", "c/a.bin"},
       "c/a.bin",
       "path plus \".part\" is the folder of an earlier path, so its partial download could not "
       "be made"},
      {{"c/LONGFI~1.BIN"}, "c/LONGFI~1.BIN", shortName},
      {{"c/longfi~1.bin"}, "c/longfi~1.bin", shortName},
      {{"c/LO1A2B~1"}, "c/LO1A2B~1", shortName},
      {{"c/~12.t/x"}, "c/~12.t/x", shortName},
      // Accepted: a tilde outside the short form, dots and spaces inside or in front, names at
      // the length limit, a folder and a file that only share a beginning, DEL (Windows
      // allows it).
      {{"c/a~b.txt", "c/notes.txt~", "c/v~1.tar.gz", "c/report~1a.pdf", "c/longname~1.txt",
        "c/ab~1.text", "c/ab~.txt"},
       "",
       ""},
      {{"c/.hidden", "c/ a", "c/a b.c d", R"(c/a\u007fb)"}, "", ""},
      {{inC + a228, inC + a255 + "/b", inC + euro76, inC + emoji57}, "", ""},
      {{"c/a/b", "c/ab", "c/a.bin", "c/a.bin.d/x", "c/a.binx/y", "c/a.part"}, "", ""},
  };
  for (const auto& row : rows) {
    std::string json = catalogOf(row.paths);
    SCOPED_TRACE(json.substr(0, 200));
    Result<Catalog> c = decodeCatalog(json);
    if (row.refused.empty()) {
      EXPECT_TRUE(c.ok()) << c.error().text();
      EXPECT_FALSE(explainCatalog(json));
      continue;
    }
    std::string message = "catalog error in \"" + row.refused + "\"";
    EXPECT_EQ(c.ok() ? "accepted" : c.error().text(), message);
    EXPECT_EQ(explainCatalog(json).text(), message + ": " + row.rule);
  }
}

// The length limit is the file systems' own: the longest names the rules accept can be made,
// the last element with the suffix of a set-aside download, and one byte more cannot.
TEST(CatalogPaths, LongestAcceptedNamesFitTheFileSystem) {
  const std::string folder(255, 'd'), name(228, 'n'), rejected = ".part.rejected-0123456789ab";
  ASSERT_TRUE(decodeCatalog(catalogOf({"c/" + folder + "/" + name})).ok());
  test::TempDir dir;
  Result<ConfinedDir> root = ConfinedDir::open(dir.path());
  ASSERT_TRUE(root.ok()) << root.error().text();
  ASSERT_FALSE(root->makeDir(folder, 0755));
  Result<OpenFile> made =
      root->openFile(folder + "/" + name + rejected, OpenMode::kWriteCreateExclusive);
  EXPECT_TRUE(made.ok()) << made.error().text();
  EXPECT_TRUE(root->makeDir(folder + "d", 0755));
  EXPECT_FALSE(
      root->openFile(folder + "/" + name + "n" + rejected, OpenMode::kWriteCreateExclusive).ok());
}

}  // namespace
}  // namespace quillmere
