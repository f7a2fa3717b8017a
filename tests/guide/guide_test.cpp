/*
 * Exercises what a plan leaves in the library folder: a checksum list, a CSV table and an HTML
 * start page. The two lists are first pinned to literal text, and the writing tests then use the
 * same builders to compute the contents they expect. File names carry an identifier derived from
 * the catalog hash, a version and the checksum list, so the fixture recomputes it for its expected
 * names. The writing tests compare the folder's whole set of entries, so a stray file fails them
 * as a missing one does.
 */
#include "guide/guide.h"

#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "guide/page.h"
#include "library/library.h"
#include "support/held_selection.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::currentUmask;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Digest-length texts that differ in their letter, so a digest listed beside the wrong path shows
// up.
const std::string kA(64, 'a'), kB(64, 'b'), kC(64, 'c');

Group alpha() {
  Group g;
  g.ID = "alpha";
  g.Title = "Alpha";
  g.Section = "models";
  // The number before the display name is an index into the group's Sources: a.bin takes source 0
  // and "b c.txt" source 1, as the expected CSV shows.
  g.Files = {{"alpha/a.bin", 10, kA, "https://h/alpha/a.bin", {"https://m/alpha/a.bin"}, 0, "A"},
             {"alpha/sub/b c.txt", 0, kB, "https://h/alpha/sub/b c.txt", {}, 1, ""}};
  g.Sources = {{"Alpha", "https://alpha.example/", "MIT, with notice", ""},
               {"Lead", " https://lead.example/", "say \"yes\"", "v2"}};
  g.Bytes = 10;
  return g;
}

// Its file also has index 0 but must resolve to Beta's source, which shows that the index counts
// within a group and not across the selection.
Group beta() {
  Group g;
  g.ID = "beta";
  g.Title = "Beta";
  g.Section = "tools";
  g.Files = {{"beta/x", 7, kC, "https://h/beta/x", {}, 0, ""}};
  g.Sources = {{"Beta", "https://beta.example/", "CC0-1.0", "1"}};
  g.Bytes = 7;
  return g;
}

test::HeldSelection select(std::vector<Group> groups) {
  return test::HeldSelection(std::move(groups));
}

TEST(GuideListsTest, WritesTheSumsAndTheCsvInSelectionOrder) {
  const test::HeldSelection both = select({alpha(), beta()});
  EXPECT_EQ(buildSumList(both),
            kA + "  alpha/a.bin\n" + kB + "  alpha/sub/b c.txt\n" + kC + "  beta/x\n");
  // An empty revision leaves two commas; a comma, a quote or leading white space quotes the
  // field; mirrors are not listed.
  EXPECT_EQ(buildCsvList(both),
            "path,bytes,sha256,url,source,revision,rights\n"
            "alpha/a.bin,10," +
                kA +
                ",https://h/alpha/a.bin,https://alpha.example/,,\"MIT, with notice\"\n"
                "alpha/sub/b c.txt,0," +
                kB +
                ",https://h/alpha/sub/b c.txt,\" https://lead.example/\",v2,"
                "\"say \"\"yes\"\"\"\n"
                "beta/x,7," +
                kC + ",https://h/beta/x,https://beta.example/,1,CC0-1.0\n");
}

// Expected values are the SHA-256 prefixes of hash + version + list, computed outside the program.
TEST(GuideListsTest, IdentifierMixesCatalogVersionAndList) {
  const std::string sums = buildSumList(select({alpha(), beta()}));
  const std::string hash(64, '5');
  // Between these two calls just the version differs, and the next check changes just the catalog
  // hash. That the list matters too is checked where planA_ and planB_ must get different
  // identifiers.
  EXPECT_EQ(*guideIdentifier(hash, "1.0.0", sums), "d225b7ea20b5");
  EXPECT_EQ(*guideIdentifier(hash, "1.0.1", sums), "37148cb520bb");
  EXPECT_NE(*guideIdentifier(std::string(64, '6'), "1.0.0", sums), "d225b7ea20b5");
}

class WriteGuideTest : public testing::Test {
 protected:
  void SetUp() override {
    catalog_.Edition = "test-1";
    catalog_.Hash = std::string(64, '5');
    // Nothing creates Library beforehand, and names() iterates over it, so this call has to leave
    // the folder in place.
    auto lib = archiveRoot(tmp_.path(), true);
    ASSERT_TRUE(lib.ok()) << lib.error().text();
    lib_ = std::move(lib).value();
  }

  std::string id(const Selection& s) {
    // The version literal must equal the one writeGuide mixes in; otherwise the expected file
    // names no longer match.
    return *guideIdentifier(catalog_.Hash, "1.0.0", buildSumList(s));
  }
  // Renders the expected start page with the names of the plan's two lists. A failure is recorded
  // and yields an empty text, so the calling test goes on to its comparison.
  std::string page(const Selection& s) {
    auto p = renderGuidePage(catalog_, s, "files-" + id(s) + ".csv", "SHA256-" + id(s) + ".txt");
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : "";
  }
  std::string path(const std::string& name) const { return tmp_.sub("Library/" + name); }
  // A set makes the comparison independent of the order in which the directory is read.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_.sub("Library"))) {
      out.insert(e.path().filename().string());
    }
    return out;
  }
  std::string run(const Selection& s) {
    auto name = writeGuide(catalog_, lib_, s);
    EXPECT_TRUE(name.ok()) << name.error().text();
    return name.ok() ? *name : "";
  }

  TempDir tmp_;
  Catalog catalog_;
  ConfinedDir lib_;
  // Both plans contain beta, yet their checksum lists differ, so each gets its own identifier and
  // file names.
  const test::HeldSelection planA_ = select({alpha(), beta()});
  const test::HeldSelection planB_ = select({beta()});
};

TEST_F(WriteGuideTest, RerunOfTheSamePlanWritesNothing) {
  const std::string sumFile = "SHA256-" + id(planA_) + ".txt",
                    table = "files-" + id(planA_) + ".csv";
  EXPECT_EQ(run(planA_), "START.html");
  EXPECT_EQ(names(), (std::set<std::string>{sumFile, table, "START.html"}));
  EXPECT_EQ(readFile(path(sumFile)), buildSumList(planA_));
  EXPECT_EQ(readFile(path(table)), buildCsvList(planA_));
  EXPECT_EQ(readFile(path("START.html")), page(planA_));

  // Old modification times show that the rerun neither rewrote nor touched the files.
  constexpr int64_t kOld = int64_t{1000000000} * 1000000000;
  // kOld is 10^18 nanoseconds, within the roughly 9.2 * 10^18 that int64_t holds. A write during
  // the rerun would replace it with the current time.
  for (const std::string& n : names()) ASSERT_TRUE(test::setModNanos(path(n), kOld));
  EXPECT_EQ(run(planA_), "START.html");
  for (const std::string& n : names()) {
    EXPECT_EQ(test::modNanos(path(n)), kOld) << n;
    // The umask takes bits away from 0644: 022 leaves 0644, while 077 leaves 0600.
    test::expectBits(path(n), 0644 & ~currentUmask());
  }
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(WriteGuideTest, AnotherPlanGetsItsOwnNamesAndADeletedStartPageReturns) {
  ASSERT_NE(id(planA_), id(planB_));
  EXPECT_EQ(run(planA_), "START.html");
  const std::string ownB = "START-" + id(planB_) + ".html";
  // START.html already holds planA_'s different page, so planB_ falls back to a name with its
  // identifier. The second run finds that page unchanged and returns the same name.
  EXPECT_EQ(run(planB_), ownB);
  EXPECT_EQ(run(planB_), ownB);
  EXPECT_EQ(readFile(path("START.html")), page(planA_));
  EXPECT_EQ(readFile(path(ownB)), page(planB_));
  // Two lists for each plan make four, plus START.html and planB_'s own start page.
  EXPECT_EQ(names().size(), 6u);

  fs::remove(path("START.html"));
  // The plain name is free again, so it is preferred even though planB_'s own page still exists.
  EXPECT_EQ(run(planB_), "START.html");
  EXPECT_EQ(readFile(path("START.html")), page(planB_));
}

TEST_F(WriteGuideTest, RefusesDifferentOrUnsafeFilesAndKeepsThem) {
  const std::string i = id(planA_);
  const std::string sumFile = "SHA256-" + i + ".txt", table = "files-" + i + ".csv";
  const std::string own = "START-" + i + ".html";
  bool made = true;  // false after a setup whose link this system did not make
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string error;
    std::set<std::string> after;  // the library's entries afterwards
  };
  // The sets in after reveal the order of writing: checksum list, CSV, start page. A conflict
  // stops the run there and leaves the earlier files, so a differing CSV still finds the checksum
  // list beside it. A directory or link at START.html is refused outright, without falling back to
  // the plan's own name.
  const Case cases[] = {
      {"different SHA-256 list",
       [&] { writeFile(path(sumFile), "mine"); },
       sumFile + " already exists and differs. Move it aside to preserve it",
       {sumFile}},
      {"different CSV list",
       [&] { writeFile(path(table), "mine"); },
       table + " already exists and differs. Move it aside to preserve it",
       {sumFile, table}},
      {"both start pages different",
       [&] {
         // A different START.html alone would just lead to the fallback name; the refusal needs
         // that name to be taken by other content as well.
         writeFile(path("START.html"), "mine");
         writeFile(path(own), "mine too");
       },
       own + " already exists and differs. Move it aside to preserve it",
       {sumFile, table, "START.html", own}},
      {"start page is a directory",
       [&] { fs::create_directory(path("START.html")); },
       "unsafe or non-regular file at START.html",
       {sumFile, table, "START.html"}},
      {"start page is a link",
       [&] { made = test::makeFileLink(tmp_.sub("elsewhere"), path("START.html")); },
       "unsafe or non-regular file at START.html",
       {sumFile, table, "START.html"}},
      {"list is a link",
       [&] { made = test::makeFileLink(tmp_.sub("elsewhere"), path(table)); },
       "unsafe or non-regular file at " + table,
       {sumFile, table}},
  };
  test::Unmade unmade;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // names() returns a finished set, so removing entries does not disturb a running directory
    // iteration. remove_all also handles the directory case, and it deletes a link itself rather
    // than its target.
    for (const std::string& n : names()) fs::remove_all(path(n));
    // Written anew for each case, so the last check of the loop shows whether anything was written
    // through the link.
    writeFile(tmp_.sub("elsewhere"), "outside");
    made = true;
    c.setup();
    if (!made) {
      unmade.insert(c.name);
      continue;
    }
    auto name = writeGuide(catalog_, lib_, planA_);
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(name.error().text(), c.error);
    // These refusals are the program's own findings, not failed system calls, so they must not be
    // classed as path errors.
    EXPECT_FALSE(isPathError(name.error()));
    EXPECT_EQ(names(), c.after);
    EXPECT_EQ(readFile(tmp_.sub("elsewhere")), "outside");
  }
  test::skipUnmade(unmade);
}

}  // namespace
}  // namespace quillmere
