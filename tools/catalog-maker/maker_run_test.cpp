#include "maker.h"

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/hexsum.h"
#include "main/catalog.h"
#include "main/selection.h"
#include "maker_fixture.h"
#include "source_check.h"
#include "support/publisher.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using test::goodSource;
using test::runMaker;

// Measured over HTTPS: a 503 sends the attempt to the mirror, as the program's fetch does; a
// mirror whose last byte differs is refused by the default check.
TEST(MakerProgram, RetriesWithTheMirrorAndRefusesAMirrorWithOtherBytes) {
  test::Publisher p;
  test::TempDir dir;
  // The test publisher serves request paths as they are written, percent signs included.
  p.serve("/notes/a%20b.txt", "hello");
  p.serve("/m/notes/a%20b.txt", "hello");
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  p.serve("/notes/c.txt", big);
  // The first request of each is the check before measuring.
  p.fault("/notes/a%20b.txt", "{}");
  p.fault("/notes/a%20b.txt", R"({"status": 503})");
  p.fault("/notes/c.txt", "{}");
  p.fault("/notes/c.txt", R"({"drop_after": 100000})");
  const std::string source = dir.sub("source.json"), out = dir.sub("out.json");
  test::writeFile(source, goodSource(p));
  test::ProgramResult r = runMaker({"--source", source, "--catalog", out, "--jobs", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("  Retry in 1s   notes/a b.txt   publisher returned HTTP 503\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  notes/a b.txt was measured from its mirror " +
                       p.url("/m/notes/a%20b.txt") + "\n"),
            std::string::npos)
      << r.err;
  Result<Catalog> made = decodeCatalog(test::readFile(out));
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(made->Groups[0].Files[0].Size, 5);
  // The dropped connection's bytes stay digested; the retry asks only for the rest.
  EXPECT_EQ(made->Groups[0].Files[1].SHA, hexsum(big));
  // The check before measuring, the dropped request, the rest, and the check that the file
  // stayed the same.
  std::vector<test::LoggedRequest> resumed = p.log("/notes/c.txt");
  ASSERT_EQ(resumed.size(), 4u);
  EXPECT_EQ(resumed[0].header("Range"), "bytes=0-");
  EXPECT_FALSE(resumed[1].has("Range"));
  EXPECT_EQ(resumed[2].header("Range"), "bytes=100000-");
  EXPECT_EQ(resumed[3].header("Range"), "bytes=299999-");
  EXPECT_EQ(made->Groups[0].Bytes, 5 + 300000);

  p.serve("/m/notes/a%20b.txt", "hellO");
  std::string before = test::readFile(out);
  r = runMaker({"--source", source, "--catalog", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("quillmere-catalog-maker: mirror " + p.url("/m/notes/a%20b.txt") +
                       " differs from " + p.url("/notes/a%20b.txt") +
                       " (the mirror's last byte is 0x4f, the primary's 0x6f)\n"),
            std::string::npos)
      << r.err;
  std::vector<test::LoggedRequest> tail = p.log("/m/notes/a%20b.txt");
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back().header("Range"), "bytes=4-");
  EXPECT_EQ(test::readFile(out), before);
}

// Every address is asked for its first byte before anything is measured, so a broken mirror
// or a missing file ends the run at once, every request a one-byte range; a mirror that
// ignores ranges is asked once, there or (without that check) after the measure.
TEST(MakerProgram, ChecksEveryAddressBeforeMeasuring) {
  const struct {
    const char* name;
    const char* path;   // the address at fault
    const char* fault;  // its faults, or none
    const char* bytes;  // what the mirror serves instead, or none
    std::vector<std::string> args;
    const char* error;  // after "quillmere-catalog-maker: ", with A the url and M the mirror
  } rows[] = {
      {"a mirror that ignores ranges",
       "/m/notes/a%20b.txt",
       R"({"ignore_range": true})",
       nullptr,
       {},
       "cannot check mirror M (publisher ignores byte ranges; check this mirror with "
       "--check-mirrors); nothing was measured"},
      {"the same without the check before measuring",
       "/m/notes/a%20b.txt",
       R"({"ignore_range": true})",
       nullptr,
       {"--no-precheck"},
       "cannot check mirror M (publisher ignores byte ranges; check this mirror with "
       "--check-mirrors)"},
      {"a mirror of another size",
       "/m/notes/a%20b.txt",
       nullptr,
       "hello!",
       {},
       "mirror M differs from A (the mirror serves 6 bytes, the primary 5); nothing was "
       "measured"},
      {"a missing file",
       "/notes/a%20b.txt",
       R"({"status": 404})",
       nullptr,
       {},
       "cannot check A (publisher returned HTTP 404); nothing was measured"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::Publisher p;
    test::TempDir dir;
    p.serve("/notes/a%20b.txt", "hello");
    p.serve("/m/notes/a%20b.txt", row.bytes != nullptr ? row.bytes : "hello");
    p.serve("/notes/c.txt", std::string(1000, 'c'));
    // A server that answers so answers every time.
    for (int i = 0; row.fault != nullptr && i < 6; ++i) p.fault(row.path, row.fault);
    const std::string source = dir.sub("source.json"), out = dir.sub("out.json");
    test::writeFile(source, goodSource(p));
    std::vector<std::string> args = {"--source", source, "--catalog", out};
    args.insert(args.end(), row.args.begin(), row.args.end());
    test::ProgramResult r = runMaker(args);
    EXPECT_EQ(r.status, 1);
    std::string want = row.error;
    for (auto [from, to] : {std::pair<std::string, std::string>{"M", p.url("/m/notes/a%20b.txt")},
                            {"A", p.url("/notes/a%20b.txt")}}) {
      if (size_t at = want.find(" " + from + " "); at != std::string::npos)
        want.replace(at + 1, 1, to);
    }
    EXPECT_TRUE(r.err.ends_with("quillmere-catalog-maker: " + want + "\n")) << r.err;
    EXPECT_EQ(p.log(row.path).size(), 1u);
    if (row.args.empty()) {
      for (const test::LoggedRequest& q : p.log())
        EXPECT_EQ(q.header("Range"), "bytes=0-") << q.path;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Values the source description pins are held to: a file that differs fails, saying how.
TEST(MakerProgram, HoldsTheMeasureToThePinnedSizeAndDigest) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.sub("tree/notes"));
  test::writeFile(dir.sub("tree/notes/a.txt"), "hello");
  const std::string sum = hexsum("hello"), other = hexsum("hellO");
  std::string upper = sum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string pins;
    std::string error;  // empty: the catalog is made
  } rows[] = {
      {format(R"(, "size": 5, "sha256": "%s")", sum), ""},
      {format(R"(, "SHA256": "%s")", upper), ""},
      {R"(, "size": 4)",
       "https://127.0.0.1/notes/a.txt serves 5 bytes; the source description expects 4"},
      {format(R"(, "sha256": "%s")", other),
       format("https://127.0.0.1/notes/a.txt serves SHA-256 %s; the source description expects %s",
              sum, other)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pins);
    const std::string source = dir.sub("source.json"), out = dir.sub("out.json");
    std::filesystem::remove(out);
    test::writeFile(source, format(R"({"edition": "e", "groups": [{"id": "notes", "title": "Notes",
        "tier": 1, "section": "reference", "trial": true, "sources": [{"name": "s"}], "files": [
        {"path": "notes/a.txt", "url": "https://127.0.0.1/notes/a.txt", "source": 0%s}]}]})",
                                   row.pins));
    test::ProgramResult r = runMaker({"--source", source, "--catalog", out, "--local",
                                      dir.sub("tree"), "--cache", dir.sub("cache")});
    if (row.error.empty()) {
      ASSERT_EQ(r.status, 0) << r.err;
      Result<Catalog> made = decodeCatalog(test::readFile(out));
      ASSERT_TRUE(made.ok()) << made.error().text();
      EXPECT_EQ(made->Groups[0].Files[0].SHA, sum);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.ends_with("quillmere-catalog-maker: " + row.error + "\n")) << r.err;
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

// The commented example of the documentation, hashed from a local copy of its tree, gives a
// catalog the program loads, and a plan for it.
TEST(MakerProgram, TurnsTheDocumentedExampleIntoACatalog) {
  const std::string example = test::sourceRoot() + "/tools/catalog-maker/example-source.json";
  Result<Catalog> source = readSourceText(test::readFile(example));
  ASSERT_TRUE(source.ok()) << source.error().text();
  test::TempDir dir;
  for (const Group& g : source->Groups) {
    for (const File& f : g.Files) {
      std::filesystem::create_directories(
          std::filesystem::path(dir.sub("tree/" + f.Path)).parent_path());
      test::writeFile(dir.sub("tree/" + f.Path), "bytes of " + f.Path);
    }
  }
  test::ProgramResult r =
      runMaker({"--source", example, "--catalog", dir.sub("catalog.json"), "--local",
                dir.sub("tree"), "--plan", dir.sub("plan.json"), "--groups", "first"});
  ASSERT_EQ(r.status, 0) << r.err;
  Result<Catalog> made = decodeCatalog(test::readFile(dir.sub("catalog.json")));
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(made->Groups.size(), 2u);
  EXPECT_EQ(
      made->Groups[1].Files[0].Size,
      static_cast<int64_t>(std::string("bytes of notes/Field notes & sketches/week 1.txt").size()));
  Result<Selection> plan = decodePlan(*made, test::readFile(dir.sub("plan.json")));
  ASSERT_TRUE(plan.ok()) << plan.error().text();
  EXPECT_EQ(r.out, format("2 collections, 3 files, %d bytes; catalog SHA-256 %s\n",
                          made->Groups[0].Bytes + made->Groups[1].Bytes, made->Hash));

  // --from writes a plan for other collections of the same catalog, without the source.
  r = runMaker({"--from", dir.sub("catalog.json"), "--plan", dir.sub("notes-plan.json"), "--groups",
                "notes"});
  ASSERT_EQ(r.status, 0) << r.err;
  plan = decodePlan(*made, test::readFile(dir.sub("notes-plan.json")));
  ASSERT_TRUE(plan.ok()) << plan.error().text();
  EXPECT_EQ(plan->Groups.at(0).get().ID, "notes");
}

}  // namespace
}  // namespace quillmere
