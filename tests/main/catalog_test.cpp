/*
 * Feeds catalog text to decodeCatalog and checks either the decoded fields or the exact error
 * message, and gives damaged gzip data to loadCatalogFrom. Small helpers paste together a catalog
 * that would be accepted, so that a case can break one chosen rule and leave the others satisfied.
 * Larger catalogs of 60 collections check that the first error in loading order is the one
 * reported, though checking overlaps with decoding. One test decodes in a child process where no
 * thread can be started.
 */
#include "main/catalog.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "base/hexsum.h"
#include "support/child.h"
#include "support/system.h"

namespace quillmere {
namespace {

// Has the form of a SHA-256 digest, 64 hex digits, which is what the loader checks here; no file
// content stands behind it.
const std::string kSha(64, 'a');

// A catalog with one collection "c" whose single file is given as a JSON object.
std::string oneFile(const std::string& file, const std::string& bytes = "1") {
  // The file argument may hold several objects joined by commas; bytes must then be the sum of
  // their sizes, so two files of size 1 need "2". It is pasted in as raw text, which lets a case
  // pass 1.5 or a quoted string. Paths must begin with "c/" to be accepted.
  return R"({"edition":"e","groups":[{"id":"c","bytes":)" + bytes + R"(,"files":[)" + file +
         R"(],"sources":[{"name":"s"}]}]})";
}
// The size is fixed at 1, so a collection's byte total equals its number of files. The extra text
// goes in before the closing brace and must bring its own leading comma.
std::string file(const std::string& path, const std::string& extra = "") {
  // The path is pasted unescaped, so it must already be valid JSON string content. The C++ literal
  // "c/a\\\\b" gives the JSON c/a\\b and the path c/a\b, which the error message escapes again.
  return R"({"path":")" + path + R"(","size":1,"sha256":")" + kSha +
         R"(","url":"https://h/x","source":0)" + extra + "}";
}

// Takes the size as text, for the cases near the top of the int64 range. The caller must give the
// collection a matching total.
std::string sized(const std::string& path, const std::string& size) {
  return R"({"path":")" + path + R"(","size":)" + size + R"(,"sha256":")" + kSha +
         R"(","url":"https://h/x","source":0})";
}

// Keys are matched in any letter case ("Edition", "TITLE") and unknown ones are passed over,
// nested values included. The total of 5 is 2 + 3 from the two files.
TEST(Catalog, DecodesFieldsAndDigestsTheExactBytes) {
  std::string json =
      R"({"Edition":"2026.12","count":3,"groups":[{"id":"first","TITLE":"Qwen3 \u00b7 0.6B","note":"n","use":"u",)"
      R"("tier":1,"section":"models","bytes":5,"trial":true,"count":2,"unknown":{"x":[1,2]},"files":[)"
      R"({"path":"first/a.bin","size":2,"sha256":")" +
      std::string(64, 'F') +
      R"(","url":"https://p/a","mirrors":["https://m/a"],"source":1,"name":"A"},)"
      R"({"path":"first/b","size":3,"sha256":")" +
      kSha +
      R"(","url":"https://p/b","source":0,"size":3}],)"
      R"("sources":[{"name":"s0","url":"http://not-checked","rights":"MIT","version":"v1"},{"name":"s1"}]}]})"
      "\n";
  Result<Catalog> c = decodeCatalog(json);
  ASSERT_TRUE(c.ok()) << c.error().text();
  // The digest covers the text as it was passed in, the newline at its end included, not a
  // rewritten form of the JSON.
  EXPECT_EQ(c->Hash, hexsum(json));
  EXPECT_EQ(c->Edition, "2026.12");
  ASSERT_EQ(c->Groups.size(), 1u);
  const Group& g = c->Groups[0];
  EXPECT_EQ(g.Title, "Qwen3 \xc2\xb7 0.6B");
  EXPECT_EQ(g.Tier, 1);
  EXPECT_TRUE(g.Trial);
  ASSERT_EQ(g.Files.size(), 2u);
  EXPECT_EQ(g.Files[0].Mirrors, std::vector<std::string>{"https://m/a"});
  // An index into the collection's sources, counted from zero, so 1 means "s1".
  EXPECT_EQ(g.Files[0].Source, 1);
  EXPECT_EQ(g.Files[0].Name, "A");
  EXPECT_EQ(g.Sources[0].Rights, "MIT");
  // A plain http address is accepted for a source's own record; the https rule applies to the
  // addresses and mirrors of files.
  EXPECT_EQ(g.Sources[0].URL, "http://not-checked");
}

// The message is compared whole, so a case also shows which rule speaks first and which path or
// collection it names. Of two clashing paths the later one is named.
TEST(Catalog, EveryRuleHasItsMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"groups":[{"id":"","bytes":0,"files":[]}]})", "invalid collection"},
      {R"({"groups":[{"id":"c","bytes":0,"files":[]}]})", "invalid collection"},
      {R"({"groups":[{"id":"c","bytes":1,"files":[)" + file("c/a") +
           R"(],"sources":[{}]},{"id":"c","bytes":1,"files":[)" + file("c/b") +
           R"(],"sources":[{}]}]})",
       "invalid collection"},
      {R"({"groups":[{"id":"c","bytes":1,"files":[)" + file("c/A.txt") +
           R"(],"sources":[{}]},{"id":"d","bytes":1,"files":[)" + file("c/a.TXT") +
           R"(],"sources":[{}]}]})",
       "catalog error in \"c/a.TXT\""},
      {oneFile(file("c/\u00c9t\u00e9") + "," + file("c/\u00e9T\u00c9"), "2"),
       "catalog error in \"c/\xc3\xa9T\xc3\x89\""},
      {oneFile(file("/c/a")), "catalog error in \"/c/a\""},
      {oneFile(file("c/a/")), "catalog error in \"c/a/\""},
      {oneFile(file("c//a")), "catalog error in \"c//a\""},
      {oneFile(file("c/./a")), "catalog error in \"c/./a\""},
      {oneFile(file("c/../c/a")), "catalog error in \"c/../c/a\""},
      {oneFile(file("c/a:b")), "catalog error in \"c/a:b\""},
      {oneFile(file("c/a\\\\b")), "catalog error in \"c/a\\\\b\""},
      {oneFile(file("c/NUL")), "catalog error in \"c/NUL\""},
      {oneFile(file("c/nul.txt")), "catalog error in \"c/nul.txt\""},
      {oneFile(file("c/com1")), "catalog error in \"c/com1\""},
      {oneFile(file("c/Lpt\u00b2.log")), "catalog error in \"c/Lpt\xc2\xb2.log\""},
      {oneFile(file("c/CONOUT$")), "catalog error in \"c/CONOUT$\""},
      {oneFile(file("c/aux .x")), "catalog error in \"c/aux .x\""},
      {oneFile(file("c")), "catalog error in \"c\""},
      {oneFile(file("d/a")), "catalog error in \"d/a\""},
      {oneFile(file("cc/a")), "catalog error in \"cc/a\""},
      {oneFile(
           R"({"path":"c/a","size":-1,"sha256":")" + kSha + R"(","url":"https://h","source":0})",
           "-1"),
       "catalog error in \"c/a\""},
      {oneFile(R"({"path":"c/a","size":1,"sha256":")" + std::string(63, 'a') +
               R"(","url":"https://h","source":0})"),
       "catalog error in \"c/a\""},
      {oneFile(R"({"path":"c/a","size":1,"sha256":")" + std::string(65, 'a') +
               R"(","url":"https://h","source":0})"),
       "catalog error in \"c/a\""},
      {oneFile(R"({"path":"c/a","size":1,"sha256":")" + std::string(63, 'a') +
               R"(g","url":"https://h","source":0})"),
       "catalog error in \"c/a\""},
      {oneFile(R"({"path":"c/a","size":1,"sha256":")" + kSha +
               R"(","url":"https://h","source":-1})"),
       "catalog error in \"c/a\""},
      {oneFile(R"({"path":"c/a","size":1,"sha256":")" + kSha +
               R"(","url":"https://h","source":1})"),
       "catalog error in \"c/a\""},
      {oneFile(R"({"path":"c/a","size":1,"sha256":")" + kSha + R"(","url":"http://h","source":0})"),
       "non-HTTPS source for \"c/a\""},
      {oneFile(R"({"path":"c/a","size":1,"sha256":")" + kSha +
               R"(","url":"HTTPS://h","source":0})"),
       "non-HTTPS source for \"c/a\""},
      {oneFile(file("c/a", R"(,"mirrors":["https://m","ftp://m"])")),
       "non-HTTPS source for \"c/a\""},
      {oneFile(file("c/a"), "2"), "size mismatch in c"},
      // A path that is another plus ".part", in either order and any letter case, would be
      // taken for that file's partial download; ".part.rejected-" names set-aside downloads.
      {oneFile(file("c/a.bin") + "," + file("c/a.bin.part"), "2"),
       "catalog error in \"c/a.bin.part\""},
      {oneFile(file("c/A.BIN.PART") + "," + file("c/a.bin"), "2"), "catalog error in \"c/a.bin\""},
      {oneFile(file("c/x.Part.Rejected-0123456789ab")),
       "catalog error in \"c/x.Part.Rejected-0123456789ab\""},
      {oneFile(sized("c/a", "9223372036854775807") + "," + file("c/b"), "9223372036854775807"),
       "size total overflows in c"},
      {R"({"groups":[{"id":"c","bytes":6900000000000000000,"files":[)" +
           sized("c/a", "6900000000000000000") +
           R"(],"sources":[{}]},{"id":"d","bytes":6900000000000000000,"files":[)" +
           sized("d/a", "6900000000000000000") + R"(],"sources":[{}]}]})",
       "size total overflows in d"},
      {oneFile(file("c/a"), "1.5"),
       "json: cannot unmarshal number 1.5 into field groups.bytes of type int64"},
      {oneFile(file("c/a"), "\"1\""),
       "json: cannot unmarshal string into field groups.bytes of type int64"},
  };
  for (const auto& [json, want] : cases) {
    Result<Catalog> c = decodeCatalog(json);
    // Must stop the test on success, since the next line reads an error that would not be there.
    ASSERT_FALSE(c.ok()) << json;
    EXPECT_EQ(c.error().text(), want) << json;
  }
}

// Counterparts of the refusals above, each close to a rule but within it: a file of size 0 with a
// total of 0, capital hex digits in a digest, and keys in other letter cases. In the last one the
// size ends as 1, which fits the default total.
TEST(Catalog, AcceptsEdgesOfTheRules) {
  const std::string accepted[] = {
      oneFile(
          R"({"path":"c/empty","size":0,"sha256":")" + kSha + R"(","url":"https://h","source":0})",
          "0"),
      oneFile(file("c/console/x")),     // only whole names before the first dot are devices
      oneFile(file("c/COM0")),          // COM0 is not a device
      oneFile(file("c/a.part")),        // a ".part" name is refused only beside its stem
      oneFile(file("c/a b & \u00e9")),  // spaces, ampersand, non-ASCII
      oneFile(R"({"PATH":"c/a","Size":1,"sha256":")" + std::string(64, 'A') +
              R"(","url":"https://h","source":0})"),
      oneFile(file("c/a", R"(,"size":5,"size":1)")),  // a repeated key takes its later value
  };
  for (const std::string& json : accepted) {
    Result<Catalog> c = decodeCatalog(json);
    EXPECT_TRUE(c.ok()) << json << ": " << c.error().text();
  }
}

// Collections are checked on a second thread while later ones are still being decoded; the
// result must be the one of decoding everything and then checking in catalog order.
TEST(CatalogConcurrentCheck, ReportsWhatTheOrderOfLoadingGives) {
  // Collection id with the given files, or with two files "a" and "b".
  auto group = [](const std::string& id, const std::string& files = "") {
    std::string listed = files.empty() ? file(id + "/a") + "," + file(id + "/b") : files;
    // Counts the opening braces, one for each file object, and each file has size 1, so the total
    // fits. Files with nested objects or a brace in the path would be miscounted.
    int64_t bytes = std::count(listed.begin(), listed.end(), '{');
    return R"({"id":")" + id + R"(","bytes":)" + std::to_string(bytes) + R"(,"files":[)" + listed +
           R"(],"sources":[{}]})";
  };
  // 60 collections; changed[i] replaces collection i.
  auto catalog = [&](const std::map<int, std::string>& changed) {
    // Puts collections g0 to g59 in order. A replacement keeps its position but may carry another
    // id, which is how a case repeats an id or changes its letter case.
    std::string json = R"({"edition":"e","groups":[)";
    for (int i = 0; i < 60; ++i) {
      if (i > 0) json += ",";
      json += changed.contains(i) ? changed.at(i) : group(std::string(1, 'g') + std::to_string(i));
    }
    return json + "]}";
  };
  // The empty file list would break a rule as well, but the quoted number already stops decoding,
  // so the type error is what must come out.
  const std::string badType = R"({"id":"g50","bytes":"2","files":[]})";
  // "G3" is a different id from "g3" and is allowed, but its path "G3/A" clashes with "g3/a", as
  // paths are compared without regard to letter case. The second "g7" has a path not used before,
  // so only the repeated id is wrong. In the last case collection 0 is broken and may be checked
  // long before 50 is decoded; its error has to wait until decoding is known to have succeeded.
  const std::pair<std::map<int, std::string>, std::string> cases[] = {
      {{}, ""},
      // The first broken collection is reported, not a later one.
      {{{30, group("g30", file("g30/a:b"))}, {40, group("g40", file("g40:a"))}},
       "catalog error in \"g30/a:b\""},
      // Rules between collections hold across the whole catalog.
      {{{45, group("G3", file("G3/x") + "," + file("G3/A"))}}, "catalog error in \"G3/A\""},
      {{{55, group("g7", file("g7/c"))}}, "invalid collection"},
      // A decoding error anywhere comes before any broken rule.
      {{{0, group("g0", file("g0/a:b"))}, {50, badType}},
       "json: cannot unmarshal string into field groups.bytes of type int64"},
  };
  for (const auto& [changed, want] : cases) {
    std::string json = catalog(changed);
    Result<Catalog> c = decodeCatalog(json);
    if (want.empty()) {
      ASSERT_TRUE(c.ok()) << c.error().text();
      ASSERT_EQ(c->Groups.size(), 60u);
      // The last file of the last collection, to show that nothing was lost at the end while
      // checking ran beside decoding.
      EXPECT_EQ(c->Groups[59].Files[1].Path, "g59/b");
      EXPECT_EQ(c->Hash, hexsum(json));
    } else {
      ASSERT_FALSE(c.ok()) << json;
      EXPECT_EQ(c.error().text(), want);
    }
  }
}

// A repeated "groups" key takes its later value, whatever the earlier one held.
TEST(CatalogConcurrentCheck, RepeatedGroupsKeyTakesTheLaterValue) {
  const std::string good =
      R"([{"id":"c","bytes":1,"files":[)" + file("c/a") + R"(],"sources":[{}]}])";
  const std::string bad =
      R"([{"id":"c","bytes":1,"files":[)" + file("c/a:b") + R"(],"sources":[{}]}])";
  // "groups" and "Groups" count as the same key. The first list breaks a rule, and its error must
  // be dropped along with the list when the second one replaces it.
  Result<Catalog> c = decodeCatalog(R"({"groups":)" + bad + R"(,"Groups":)" + good + "}");
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->Groups.at(0).Files.at(0).Path, "c/a");
  // The reverse order: a good earlier list does not cover for a broken later one.
  EXPECT_EQ(decodeCatalog(R"({"groups":)" + good + R"(,"groups":)" + bad + "}").error().text(),
            "catalog error in \"c/a:b\"");
}

// The digest normally runs on a thread of its own; where the system refuses one, the loader
// takes it on the calling thread and the catalog loads all the same.
TEST(Catalog, LoadsWhenNoThreadCanStart) {
  if (test::sanitizedBuild()) GTEST_SKIP() << "the sanitizer's own mappings break the limit";
  if (!test::childrenCanBeLimited()) GTEST_SKIP() << "no child process can be limited here";
  const std::string json = oneFile(file("c/a"));
  // Done in a child so that the memory limit and the used-up threads do not burden the tests that
  // follow. The result comes back as text, either the digest or a reason for failure.
  std::string outcome = test::inChild([&] {
    // 6 << 20 is 6291456 bytes, or 6 MiB of further growth.
    if (!test::limitAddressSpaceGrowth(6 << 20)) return std::string("no limit");
    test::ThreadStarvation starved;
    // If threads could still start, decoding would succeed in the ordinary way and prove nothing,
    // so this returns a text that cannot equal the digest.
    if (!starved.reached()) return std::string("threads never refused");
    Result<Catalog> c = decodeCatalog(json);
    return c.ok() ? c->Hash : c.error().text();
  });
  // Equality shows both that the catalog loaded and that its digest was computed without a thread
  // of its own.
  EXPECT_EQ(outcome, hexsum(json));
}

TEST(Catalog, DamagedGzipIsRefused) {
  EXPECT_FALSE(loadCatalogFrom("not gzip").ok());
  // A valid member whose trailer checksum is broken.
  std::string gz = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A gzip member ends with four bytes of checksum and four of length, so size minus 8, index 12
  // of 20, is the first byte of the checksum.
  gz[gz.size() - 8] = 1;
  EXPECT_FALSE(loadCatalogFrom(gz).ok());

  // A damaged member (found by fuzzing) whose trailer claims 2 GiB: refused without reserving
  // that much, since deflate cannot expand 116 bytes beyond about 120 KB.
  const std::string claim(
      "\x1f\x8b\xff\xf9\xff\xdf\x96\x85\x9a\xff\xcd\x00\x7b\x22\x65\x64\x69\x60\x6f\x6e\x22\x3a\x20"
      "\x22\x65\x22\x2c\x20\x22\x67\x72\x6f\x75\x70\x73\x22\x3a\x20\x5b\x7b\x22\x69\x64\x22\x3a\x20"
      "\x22\x00\x00\x38\x22\x3a\x22\x20\x32\x00\x63\x22\x2c\x20\x22\x62\x79\x74\x65\x73\x22\x3a\x20"
      "\x31\x2c\x20\x22\x66\x69\x6c\x65\x73\x22\x3a\x20\x5b\x7b\x22\x70\x61\x74\x68\x22\x3a\x20\x22"
      "\x62\x79\x74\x65\x73\x2f\x2f\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x22\x7d\x5d\x20\x7d\x5d"
      "\x7d",
      116);
  // A peak does not fall again, so what it gains across the call shows memory taken during it,
  // even if already released.
  const int64_t before = test::peakMemoryKib();
  EXPECT_EQ(loadCatalogFrom(claim).error().text(),
            "gzip: invalid data (damaged member or checksum)");
  // The bound is 64 MiB in KiB, well above what so short an input can need and far below the 2 GiB
  // claimed.
  EXPECT_LT(test::peakMemoryKib() - before, 64 * 1024);
}

}  // namespace
}  // namespace quillmere
