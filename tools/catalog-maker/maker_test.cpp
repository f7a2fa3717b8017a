#include "maker.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/hexsum.h"
#include "base/text.h"
#include "catalog_json.h"
#include "main/catalog.h"
#include "main/selection.h"
#include "measure.h"
#include "measure_cache.h"
#include "platform/confined_dir.h"
#include "source_check.h"
#include "support/publisher.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "transfer/client.h"

namespace quillmere {
namespace {

// Returns the text undecoded, because the round-trip tests compare the writer's output with it
// byte for byte.
std::string demoCatalogBytes() { return test::readFile(test::sourceRoot() + "/catalog/demo.json"); }
// Runs the program from the build tree to its end, so the binary must be built before these tests
// run. The result carries the exit status and the two output streams separately.
test::ProgramResult runMaker(std::vector<std::string> args) {
  test::ProgramRun run;
  run.program = test::buildRoot() + "/tools/catalog-maker/quillmere-catalog-maker";
  run.args = std::move(args);
  return test::runProgram(run);
}

// The writer gives back the committed demo catalog byte for byte (the generator's form).
TEST(CatalogJson, ReproducesTheDemoCatalog) {
  // Decoding and writing again must change nothing, so a different key order, indentation or
  // string escape in catalogJson fails here even when the JSON still means the same.
  std::string bytes = demoCatalogBytes();
  Result<Catalog> c = decodeCatalog(bytes);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(catalogJson(*c), bytes);
}

// The plan file is the form the program reads back for the catalog it names.
TEST(PlanJson, IsAPlanForTheCatalog) {
  Result<Catalog> demo = decodeCatalog(demoCatalogBytes());
  ASSERT_TRUE(demo.ok());
  // The digest comes from the decoded demo, since decodePlan below is given that same catalog to
  // match the plan against.
  std::string plan = planJson(demo->Hash, {"first", "paper-pdf"});
  EXPECT_EQ(plan, format("{\n \"format\": 1,\n \"catalog\": \"%s\",\n \"groups\": [\n  "
                         "\"first\",\n  \"paper-pdf\"\n ]\n}\n",
                         demo->Hash));
  Result<Selection> s = decodePlan(*demo, plan);
  ASSERT_TRUE(s.ok()) << s.error().text();
  // The second ID given is the second group read back, so the order of the IDs survives the round
  // trip.
  EXPECT_EQ(s->Groups.at(1).get().ID, "paper-pdf");
}

TEST(ReadSourceText, SaysWhereTheTextBreaks) {
  Result<Catalog> ok = readSourceText(
      "// a comment\n{\"edition\": \"e // not a comment\", // one more\n \"groups\": []}");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->Edition, "e // not a comment");
  const std::pair<const char*, const char*> bad[] = {
      {"{\"edition\": \"e\",\n \"groups\": [}", "line 2, column 13: expected a value"},
      {"{\"edition\": \"e\"\n \"groups\": []}",
       "line 2, column 2: expected \",\" or \"}\" after a member"},
      {"{\"edition\": \"\xc3\xa9\xc3\xa9\", x}",
       "line 1, column 19: expected a key in double quotes"},
      {"{\"edition\": \"e\",}", "line 1, column 17: a comma before a closing bracket"},
      {"{\"edition\": \"a\nb\"}",
       "line 1, column 15: a string holds a control character (a line break?); write it as an "
       "escape"},
      {"{\"edition\": 01}", "line 1, column 14: expected \",\" or \"}\" after a member"},
      {"{} {}", "line 1, column 4: text after the end of the document"},
      {"", "line 1, column 1: the document ends early; a bracket, brace or string is not closed"},
      {"{\"edition\": \"e\",\n",
       "line 2, column 1: the document ends early; a bracket, brace or string is not closed"},
      {R"({"groups": [{"id": "g", "files": [{"path": "g/f", "size": "3"}]}]})",
       "collection \"g\", file \"g/f\": json: cannot unmarshal string into field files.size of "
       "type int64"},
      {R"({"groups": [{"id": "g", "files": [{"path": "g/f", "size": -1}]}]})",
       "collection \"g\", file \"g/f\": size is negative"},
      {R"({"groups": [{"id": "g", "files": [{"path": "g/f", "sha256": "abc"}]}]})",
       "collection \"g\", file \"g/f\": sha256 is not 64 hexadecimal digits"},
      {R"({"groups": [{"id": "g"}, {"bytes": 3}]})", "collection 2: json: unknown field \"bytes\""},
      {R"({"groups": [{"id": "g", "tier": "1"}]})",
       "collection \"g\": json: cannot unmarshal string into field groups.tier of type int64"},
      {R"({"edition": "e", "extra": 1})", "json: unknown field \"extra\""},
      {R"([])", "json: cannot unmarshal array into field catalog of type object"},
  };
  for (const auto& [text, want] : bad) {
    SCOPED_TRACE(text);
    Result<Catalog> r = readSourceText(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), want);
  }
}

// A description that may be measured: one trial collection with a mirror, on the publisher p.
std::string goodSource(const test::Publisher& p) {
  // The first file has a mirror and the second has none, so a retry of the second can only go back
  // to its own url. The next test edits this text by searching for exact fragments, so a change of
  // spacing, quoting or member order here must be carried into its rows.
  return format(
      R"({"edition": "e", "groups": [{"id": "notes", "title": "Notes", "tier": 1, "section": "reference",
      "trial": true, "sources": [{"name": "s"}], "files": [
      {"path": "notes/a b.txt", "url": "%s", "mirrors": ["%s"], "source": 0},
      {"path": "notes/c.txt", "url": "%s", "source": 0}]}]})",
      p.url("/notes/a%20b.txt"), p.url("/m/notes/a%20b.txt"), p.url("/notes/c.txt"));
}

// Every broken rule is reported before any request, naming the collection, the file, the field
// and the rule; the run changes no file.
TEST(MakerProgram, RefusesBrokenDescriptionsBeforeAnyRequest) {
  test::Publisher p;
  test::TempDir dir;
  const std::string good = goodSource(p);
  const std::string a = p.url("/notes/a%20b.txt");
  const struct {
    const char* from;
    std::string to;
    std::vector<std::string> errors;  // the lines after "quillmere-catalog-maker: <source>: "
  } rows[] = {
      {"\"tier\": 1, ",
       "",
       {"collection \"notes\": tier is 0; it must be 1, 2 or 3 (the levels of the large, "
        "extra-large and ultra profiles): with 0 or none the collection joins every selection, "
        "above 3 none selects it"}},
      {"\"section\": \"reference\"",
       "\"section\": \"refs\"",
       {"collection \"notes\": section \"refs\" is not one of models, tools, reference, papers, "
        "learning, weights"}},
      {"\"trial\": true",
       "\"trial\": false",
       {"no collection has \"trial\": true; the program suggests \"plan --profile trial\", which "
        "would select nothing"}},
      {"\"edition\": \"e\"",
       "\"edition\": \"\"",
       {"edition is empty; the program prints it in \"version\", the plan report and the guide "
        "page"}},
      {"\"title\": \"Notes\"",
       "\"title\": \"\"",
       {"collection \"notes\": title is empty; \"list\", the plan report and the guide page show "
        "it"}},
      {"\"id\": \"notes\"",
       "\"id\": \"\"",
       {"collection 1: collection ID is empty",
        "collection 1, file \"notes/a b.txt\": path does not begin with "
        "the collection ID and \"/\"",
        "collection 1, file \"notes/c.txt\": path does not begin with the "
        "collection ID and \"/\""}},
      {"notes/c.txt\"",
       "notes/c?.txt\"",
       {"collection \"notes\", file \"notes/c?.txt\": path contains one of < > \" | ? * or a "
        "control character, which Windows refuses"}},
      {"notes/c.txt\"",
       "notes/c\\u001b.txt\"",
       {"collection \"notes\", file \"notes/c\\x1b.txt\": path contains one of < > \" | ? * or a "
        "control character, which Windows refuses"}},
      {"notes/c.txt\"",
       "notes/c.txt.\"",
       {"collection \"notes\", file \"notes/c.txt.\": path has an element that ends with a dot or "
        "a space, which Windows drops"}},
      {"notes/c.txt\"",
       "notes/" + std::string(229, 'c') + "\"",
       {"collection \"notes\", file \"notes/" + std::string(229, 'c') +
        "\": path has an element too long for a file name (255 bytes at most, and 228 for the "
        "last one, whose set-aside download adds 27)"}},
      {"notes/c.txt\"",
       "notes/NOTES~1.TXT\"",
       {"collection \"notes\", file \"notes/NOTES~1.TXT\": path has an element in the form of a "
        "Windows short name (\"~\" and digits), which can name another file"}},
      {"notes/c.txt\"",
       "notes/a b.txt/c.txt\"",
       {"collection \"notes\", file \"notes/a b.txt/c.txt\": path lies in a folder that is an "
        "earlier path"}},
      {"notes/c.txt\"",
       "notes/a b.txt.PART\"",
       {"collection \"notes\", file \"notes/a b.txt.PART\": path is an earlier path plus "
        "\".part\", the name of "
        "that file's partial download"}},
      {"notes/c.txt\"",
       "notes/A B.txt\"",
       {"collection \"notes\", file \"notes/A B.txt\": path equals an earlier path without regard "
        "to case"}},
      {"notes/c.txt\"",
       "notes/aux.txt\"",
       {"collection \"notes\", file \"notes/aux.txt\": path has an element that names a Windows "
        "device"}},
      {"notes/c.txt\"",
       "note/c.txt\"",
       {"collection \"notes\", file \"note/c.txt\": path does not begin with the collection ID and "
        "\"/\""}},
      {"\"source\": 0}]",
       "\"source\": 1}]",
       {"collection \"notes\", file \"notes/c.txt\": source is not an index into the collection's "
        "sources"}},
      {"https://127.0.0.1",
       "http://127.0.0.1",
       {"collection \"notes\", file \"notes/a b.txt\": url does not begin with \"https://\" (the "
        "program fetches "
        "over HTTPS only)"}},
      {"a%20b.txt\", \"mirrors\"",
       "a b.txt\", \"mirrors\"",
       {format("collection \"notes\", file \"notes/a b.txt\": url has \" \" at character %d, which "
               "must be "
               "percent-encoded",
               static_cast<int64_t>(a.find('%') + 1))}},
      {"\"mirrors\": [\"",
       "\"mirrors\": [\"https://u:pw@127.0.0.1/x\", \"",
       {"collection \"notes\", file \"notes/a b.txt\": mirror 1 carries a user name or password, "
        "which the "
        "program refuses"}},
      {"\"url\": \"https://",
       "\"url\": \"https:///x",
       {"collection \"notes\", file \"notes/a b.txt\": url has no host after \"https://\""}},
      {"a%20b.txt\", \"mirrors\"",
       "a%20b.txt#top\", \"mirrors\"",
       {"collection \"notes\", file \"notes/a b.txt\": url has a fragment (\"#...\"), which is "
        "never sent to the publisher"}},
      {"\"url\": \"https://127.0.0.1",
       "\"url\": \"\", \"x\": \"",
       {"collection \"notes\", file \"notes/a b.txt\": json: unknown field \"x\""}},
  };
  const std::string source = dir.sub("source.json");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.from);
    std::string text = good;
    size_t at = text.find(row.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(row.from), row.to);
    test::writeFile(source, text);
    test::ProgramResult r = runMaker({"--source", source, "--catalog", dir.sub("out.json")});
    std::string want;
    // A decoding error stands alone; the rule checks list every problem and a closing line.
    if (row.errors[0].find("json: ") != std::string::npos) {
      want = "quillmere-catalog-maker: " + source + ": " + row.errors[0] + "\n";
    } else {
      for (const std::string& e : row.errors)
        want.append("quillmere-catalog-maker: ").append(source).append(": ").append(e).append("\n");
      want += row.errors.size() == 1
                  ? std::string("quillmere-catalog-maker: nothing was measured\n")
                  : format("quillmere-catalog-maker: %d problems; nothing was measured\n",
                           static_cast<int64_t>(row.errors.size()));
    }
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.status, 1);
  }
  std::string noUrl = good;
  noUrl.replace(noUrl.find(p.url("/notes/c.txt")), p.url("/notes/c.txt").size(), "");
  test::writeFile(source, noUrl);
  EXPECT_EQ(runMaker({"--source", source, "--catalog", dir.sub("out.json")}).err,
            "quillmere-catalog-maker: " + source +
                ": collection \"notes\", file \"notes/c.txt\": url is empty\n"
                "quillmere-catalog-maker: nothing was measured\n");
  test::writeFile(source, good);
  test::ProgramResult plan =
      runMaker({"--source", source, "--catalog", dir.sub("out.json"), "--plan",
                dir.sub("missing/plan.json"), "--groups", "notes"});
  EXPECT_EQ(plan.err, "quillmere-catalog-maker: " + source + ": cannot write " +
                          dir.sub("missing/plan.json.tmp") +
                          "\nquillmere-catalog-maker: nothing was measured\n");
  test::ProgramResult check =
      runMaker({"--source", source, "--catalog", dir.sub("out.json"), "--check"});
  EXPECT_EQ(check.out, source + ": 1 collections, 2 files; ready to measure\n");
  EXPECT_EQ(check.status, 0) << check.err;
  test::ProgramResult groups =
      runMaker({"--source", source, "--catalog", dir.sub("out.json"), "--plan",
                dir.sub("plan.json"), "--groups", "notes,papers"});
  EXPECT_EQ(groups.err, "quillmere-catalog-maker: " + source +
                            ": --groups names \"papers\", which is no collection of the source\n"
                            "quillmere-catalog-maker: nothing was measured\n");
  EXPECT_TRUE(p.log().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.sub("out.json")));
  EXPECT_FALSE(std::filesystem::exists(dir.sub("out.json.cache.jsonl")));
}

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

// Ctrl+C ends the run at once, even inside a stalled body, and a kill ends it anywhere; either
// way the bytes digested so far are kept (Ctrl+C saves them, a kill loses only what came after
// the last checkpoint), and the rerun asks for the rest alone.
TEST(MakerProgram, ResumesAnInterruptedOrKilledFileFromItsCheckpoint) {
  const int64_t kBig = 3 << 20;
  const struct {
    const char* name;
    int signal;
    const char* stall;              // the fault of the measuring request
    std::vector<std::string> args;  // more arguments of the first run
    int64_t held;                   // where the rerun goes on
  } rows[] = {
      {"Ctrl+C in a stalled body", SIGINT, R"({"stall_after": 10, "stall": 60})", {}, 10},
      {"a kill after a checkpoint",
       SIGKILL,
       R"({"stall_after": 2621440, "stall": 60})",
       {"--checkpoint", "2"},
       2 << 20},
  };
  std::string big(kBig, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::Publisher p;
    test::TempDir dir;
    p.serve("/notes/a%20b.txt", "hello");
    p.serve("/m/notes/a%20b.txt", "hello");
    p.serve("/notes/c.txt", big);
    p.fault("/notes/c.txt", "{}");  // the check before measuring
    p.fault("/notes/c.txt", row.stall);
    const std::string source = dir.sub("source.json"), out = dir.sub("out.json"),
                      cache = out + ".cache.jsonl";
    test::writeFile(source, goodSource(p));
    test::ProgramRun run;
    run.program = test::buildRoot() + "/tools/catalog-maker/quillmere-catalog-maker";
    // The largest file starts first; the other waits for it.
    run.args = {"--source", source, "--catalog", out, "--jobs", "1"};
    run.args.insert(run.args.end(), row.args.begin(), row.args.end());
    // Ctrl+C comes after the first output, the progress line after 5 s, while the body stalls;
    // the kill once the checkpoint is in the cache, which stays empty until then.
    run.signals = {row.signal == SIGINT ? test::ProgramRun::Signal{SIGINT, 200, true}
                                        : test::ProgramRun::Signal{SIGKILL, 0, false, cache, 1}};
    auto start = std::chrono::steady_clock::now();
    test::ProgramResult r = test::runProgram(run);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(r.status, 0);
    if (row.signal == SIGINT) {
      EXPECT_TRUE(
          r.err.ends_with("quillmere-catalog-maker: interrupted; what was measured is kept "
                          "in " +
                          cache + ". Run the same command again to go on\n"))
          << r.err;
    }
    EXPECT_NE(test::readFile(cache).find(format("\"held\":%d", row.held)), std::string::npos)
        << test::readFile(cache);
    EXPECT_FALSE(std::filesystem::exists(out));

    p.clear();
    r = runMaker({"--source", source, "--catalog", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.err.find(format("  notes/c.txt goes on from its checkpoint at %s\n", human(row.held))),
        std::string::npos)
        << r.err;
    Result<Catalog> made = decodeCatalog(test::readFile(out));
    ASSERT_TRUE(made.ok()) << made.error().text();
    EXPECT_EQ(made->Groups[0].Files[1].SHA, hexsum(big));
    // The check before measuring, the rest of the file, the check that it stayed the same.
    std::vector<test::LoggedRequest> log = p.log("/notes/c.txt");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].header("Range"), format("bytes=%d-", row.held));
    EXPECT_EQ(log[1].sent, kBig - row.held);
  }
}

// A file rewritten while it is read (here at its first checkpoint, after 1 MiB of 3) gives no
// digest: the bytes read may be of two versions. The check after the read sees the change (a
// local file's times; the publisher's ETag, asked again after the body), the partial measure
// starts afresh, and the next attempt measures the new version. The rewrite keeps the size, so
// only the times tell.
TEST(Measure, RefusesAFileRewrittenWhileItIsRead) {
  test::Publisher p;
  test::TempDir dir;
  Result<std::unique_ptr<Client>> client = makeClient();
  ASSERT_TRUE(client.ok()) << client.error().text();
  std::filesystem::create_directories(dir.sub("tree"));
  Result<ConfinedDir> tree = ConfinedDir::open(dir.sub("tree"));
  ASSERT_TRUE(tree.ok()) << tree.error().text();
  std::atomic<int64_t> received{0};
  const std::string before(3 << 20, 'a'), after(3 << 20, 'b');
  const struct {
    const char* name;
    std::string file;  // where the bytes are kept
    std::function<Result<Measured>(PartialMeasure& partial)> measure;
    const char* how;
  } rows[] = {
      {"a local file", dir.sub("tree/f.bin"),
       [&](PartialMeasure& partial) {
         return measureLocal(Context(), *tree, "f.bin", nullptr, partial, received);
       },
       "the file changed while it was read: its modification time changed"},
      {"a published file", p.file("/f.bin"),
       [&](PartialMeasure& partial) {
         return measureUrl(Context(), **client, p.url("/f.bin"), nullptr, partial, received);
       },
       "the file changed while it was read: its ETag went from \""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::writeFile(row.file, before);
    // Times an hour old, so that the rewrite's differ even on a coarse clock.
    std::filesystem::last_write_time(
        row.file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    PartialMeasure partial;
    partial.checkpointEvery = 1 << 20;
    int rewrites = 0;
    partial.checkpoint = [&](const PartialMeasure&) {
      if (rewrites++ == 0) test::writeFile(row.file, after);
      return Error();
    };
    Result<Measured> first = row.measure(partial);
    ASSERT_FALSE(first.ok());
    EXPECT_TRUE(first.error().text().starts_with(row.how)) << first.error().text();
    EXPECT_EQ(partial.held, 0);
    Result<Measured> second = row.measure(partial);
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(second->sha, hexsum(after));
    EXPECT_EQ(second->size, static_cast<int64_t>(after.size()));
  }
}

// A measure of a local copy is no answer for the publisher: a network run after a --local run
// on the same cache measures every file again, with no conditional request built from the
// local file's times.
TEST(MakerProgram, KeepsLocalAndNetworkMeasuresApart) {
  test::Publisher p;
  test::TempDir dir;
  for (const char* path : {"/notes/a%20b.txt", "/m/notes/a%20b.txt", "/notes/c.txt"})
    p.serve(path, "hello");
  std::filesystem::create_directories(dir.sub("tree/notes"));
  test::writeFile(dir.sub("tree/notes/a b.txt"), "hello");
  test::writeFile(dir.sub("tree/notes/c.txt"), "hello");
  const std::string source = dir.sub("source.json"), out = dir.sub("out.json");
  test::writeFile(source, goodSource(p));
  test::ProgramResult r =
      runMaker({"--source", source, "--catalog", out, "--local", dir.sub("tree")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(p.log().empty());
  r = runMaker({"--source", source, "--catalog", out});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const test::LoggedRequest& q : p.log()) {
    if (q.has("Range")) continue;  // the checks before and after a measure
    EXPECT_FALSE(q.has("If-Modified-Since")) << q.path << " " << q.header("If-Modified-Since");
    EXPECT_FALSE(q.has("If-None-Match")) << q.path;
  }
  EXPECT_EQ(p.log("/notes/c.txt").size(), 3u);
}

// A second run on a measure cache in use is refused; the first goes on.
TEST(MakerProgram, RefusesASecondRunOnOneCache) {
  test::Publisher p;
  test::TempDir dir;
  p.serve("/notes/a%20b.txt", "hello");
  p.serve("/m/notes/a%20b.txt", "hello");
  p.serve("/notes/c.txt", "hello");
  p.fault("/notes/c.txt", "{}");  // the check before measuring
  p.fault("/notes/c.txt", R"({"wait_for": "go"})");
  const std::string source = dir.sub("source.json"), out = dir.sub("out.json");
  test::writeFile(source, goodSource(p));
  test::ProgramResult first;
  std::thread running([&] { first = runMaker({"--source", source, "--catalog", out}); });
  for (int i = 0; i < 1000 && p.log("/notes/c.txt").size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  test::ProgramResult second = runMaker({"--source", source, "--catalog", out});
  p.release("go");
  running.join();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "quillmere-catalog-maker: cannot lock " + out +
                            ".cache.jsonl.lock: another run of the maker uses the measure cache " +
                            out +
                            ".cache.jsonl (wait for it, or give another --cache), or the file "
                            "system has no locks\n");
  EXPECT_EQ(first.status, 0) << first.err;
}

// The fakes of a publisher: sizes and digests from a table, counting full measures; the
// context is cancelled after cancelAfter measures, as Ctrl+C would.
struct FakePublisher {
  std::map<std::string, Measured> served;
  std::set<std::string> noRanges;  // answer 200 to a range request
  std::atomic<int> measures{0}, unchanged{0}, probes{0};
  std::mutex mu;
  int cancelAfter = -1;
  Context* run = nullptr;
  Publishers publishers() {
    Publishers p;
    p.measure = [this](const Context& ctx, const std::string& url, const Measured* cached,
                       PartialMeasure&) -> Result<Measured> {
      // One at a time, so that no measure slips in between the one that cancels and the cancel.
      std::lock_guard lock(mu);
      if (ctx.canceled()) return ctx.err();
      if (cached != nullptr && cached->etag == served.at(url).etag) {
        ++unchanged;
        Measured same;
        same.unchanged = true;
        return same;
      }
      if (++measures == cancelAfter) run->cancel();
      return served.at(url);
    };
    p.probe = [this](const Context&, const std::string& url, int64_t) -> Result<Tail> {
      ++probes;
      if (noRanges.contains(url)) return Tail{served.at(url).size, 0, false};
      return Tail{served.at(url).size, served.at(url).last, true};
    };
    return p;
  }
};

// A source description of the demo catalog (less what is measured), measured from a table of
// the catalog's own sizes and digests, gives the catalog again; a run interrupted part way
// keeps its measures in the cache, and the next run measures only the rest.
TEST(MeasureCatalog, ResumesAnInterruptedRunFromTheCache) {
  Result<Catalog> demo = decodeCatalog(demoCatalogBytes());
  ASSERT_TRUE(demo.ok());
  FakePublisher fake;
  Catalog source = *demo;
  size_t files = 0;
  for (Group& g : source.Groups) {
    g.Bytes = 0;
    for (File& f : g.Files) {
      // The etag is made from the digest, so a cached entry is confirmed only for the same
      // content. The last byte is made up from the size; any value would do, as long as the
      // mirrors give the same one.
      Measured m{f.Size,
                 f.SHA,
                 static_cast<unsigned char>(f.Size % 251),
                 format("\"%s\"", f.SHA.substr(0, 8)),
                 "",
                 false};
      fake.served[f.URL] = m;
      for (const std::string& mirror : f.Mirrors) fake.served[mirror] = m;
      // Sizes, digests and group totals are cleared so that the comparison at the end can succeed
      // only if measuring filled them in again.
      f.Size = 0;
      f.SHA.clear();
      ++files;
    }
  }
  test::TempDir dir;
  MeasureOptions opt;
  opt.jobs = 3;
  Context first;
  fake.run = &first;
  fake.cancelAfter = 40;
  {
    // The cache lives only in this block: its file must be closed before the torn line is appended
    // and the file is opened again. The pointer in opt is replaced before the second run.
    Result<std::unique_ptr<MeasureCache>> cache = MeasureCache::open(dir.sub("cache"));
    ASSERT_TRUE(cache.ok());
    opt.cache = cache->get();
    // The interrupted run works on a copy, so the second run starts from a description with
    // nothing filled in.
    Catalog attempt = source;
    EXPECT_TRUE(isCanceled(measureCatalog(first, attempt, fake.publishers(), opt)));
  }
  int measuredFirst = fake.measures.load();
  EXPECT_GE(measuredFirst, 40);
  // Each of the other two workers may already have passed its cancellation check when measure 40
  // cancels the run, so with 3 jobs the count is 40, 41 or 42.
  EXPECT_LT(measuredFirst, 40 + opt.jobs);
  // A torn last line, as a kill in the middle of a write leaves it, is ignored.
  {
    std::ofstream torn(dir.sub("cache"), std::ios::app);
    torn << "{\"url\":\"https://127.0.0.1:8443/x\",\"si";
  }
  Result<std::unique_ptr<MeasureCache>> cache = MeasureCache::open(dir.sub("cache"));
  ASSERT_TRUE(cache.ok());
  opt.cache = cache->get();
  // Only measures starts again from 0. The unchanged count needs no reset, because the first run
  // began with an empty cache.
  fake.measures = 0;
  fake.cancelAfter = -1;
  Context second;
  ASSERT_TRUE(measureCatalog(second, source, fake.publishers(), opt).ok());
  // Every measure the first run counted is confirmed from the cache, so none was lost at the
  // cancellation. The next line shows that the second run measured exactly the remaining files.
  EXPECT_EQ(fake.unchanged.load(), measuredFirst);
  EXPECT_EQ(static_cast<size_t>(fake.measures.load() + measuredFirst), files);
  EXPECT_EQ(catalogJson(source), demoCatalogBytes());
}

TEST(MeasureCatalog, RefusesMirrorsWithOtherBytesAndReportsEveryFailedFile) {
  Catalog c;
  SourcePlace place;
  ASSERT_TRUE(decodeSource(R"({"edition": "e", "groups": [{"id": "a", "sources": [{}], "files": [
      {"path": "a/x", "url": "https://p/a/x", "mirrors": ["https://m/a/x"], "source": 0},
      {"path": "a/y", "url": "https://p/a/y", "source": 0}]}]})",
                           c, place)
                  .ok());
  FakePublisher fake;
  fake.served["https://p/a/x"] = {3, std::string(64, 'a'), 'z', "", "", false};
  fake.served["https://m/a/x"] = {3, std::string(64, 'b'), 'z', "", "", false};
  fake.served["https://p/a/y"] = {1, std::string(64, 'c'), 'y', "", "", false};
  std::vector<std::string> notes;
  std::mutex mu;
  MeasureOptions opt;
  opt.note = [&](const std::string& line) {
    std::lock_guard lock(mu);
    notes.push_back(line);
  };
  Context ctx;
  // Same size and last byte pass the default check; the full digest tells them apart.
  EXPECT_TRUE(measureCatalog(ctx, c, fake.publishers(), opt).ok());
  EXPECT_EQ(c.Groups[0].Bytes, 4);
  opt.fullMirrors = true;
  EXPECT_EQ(measureCatalog(ctx, c, fake.publishers(), opt).text(),
            "mirror https://m/a/x differs from https://p/a/x (the mirror's SHA-256 is " +
                std::string(64, 'b') + ", the primary's " + std::string(64, 'a') + ")");
  opt.fullMirrors = false;
  fake.served["https://m/a/x"].last = 'q';
  EXPECT_EQ(measureCatalog(ctx, c, fake.publishers(), opt).text(),
            "mirror https://m/a/x differs from https://p/a/x (the mirror's last byte is 0x71, the "
            "primary's 0x7a)");

  // 404 on a file with one source ends it at once; the other files are still measured.
  std::vector<std::chrono::nanoseconds> waits;
  opt.pause = [&](const Context&, std::chrono::nanoseconds d) {
    std::lock_guard lock(mu);
    waits.push_back(d);
    return Error();
  };
  Publishers pubs = fake.publishers();
  pubs.measure = [&](const Context& ctx2, const std::string& url, const Measured* cached,
                     PartialMeasure& partial) -> Result<Measured> {
    if (url == "https://p/a/y") return Error::server(404, {});
    if (url == "https://p/a/x") return Error::server(503, std::chrono::milliseconds(5000));
    return fake.publishers().measure(ctx2, url, cached, partial);
  };
  notes.clear();
  fake.served["https://m/a/x"].last = 'z';
  Error e = measureCatalog(ctx, c, pubs, opt);
  EXPECT_EQ(e.text(), "cannot measure https://p/a/y (publisher returned HTTP 404)");
  ASSERT_TRUE(findServerError(e).has_value());
  // a/x: the 503 asked for 5 s, longer than the first wait of 1 s; the mirror then served.
  EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5)});
  EXPECT_EQ(c.Groups[0].Files[0].SHA, std::string(64, 'b'));
}

// A mirror that ignores ranges is asked once per file, and the summary says that the mirror
// check failed, not that files could not be measured.
TEST(MeasureCatalog, SaysThatTheMirrorCheckFailed) {
  Catalog c;
  SourcePlace place;
  ASSERT_TRUE(decodeSource(R"({"edition": "e", "groups": [{"id": "a", "sources": [{}], "files": [
      {"path": "a/x", "url": "https://p/a/x", "mirrors": ["https://m/a/x"], "source": 0},
      {"path": "a/y", "url": "https://p/a/y", "mirrors": ["https://m/a/y"], "source": 0}]}]})",
                           c, place)
                  .ok());
  FakePublisher fake;
  for (const char* url : {"https://p/a/x", "https://m/a/x", "https://p/a/y", "https://m/a/y"})
    fake.served[url] = {3, std::string(64, 'a'), 'z', "", "", false};
  fake.noRanges = {"https://m/a/x", "https://m/a/y"};
  MeasureOptions opt;
  opt.jobs = 1;
  Context ctx;
  EXPECT_EQ(measureCatalog(ctx, c, fake.publishers(), opt).text(),
            "2 files failed the mirror check; the first failure: cannot check mirror "
            "https://m/a/x (publisher ignores byte ranges; check this mirror with "
            "--check-mirrors)");
  EXPECT_EQ(fake.probes.load(), 2);
}

// The progress line names each file in flight with its share, and, once the check before
// measuring has told every size, the run's share and the time left.
TEST(MeasureCatalog, ProgressShowsTheFilesInFlight) {
  Catalog c;
  SourcePlace place;
  ASSERT_TRUE(decodeSource(R"({"edition": "e", "groups": [{"id": "a", "sources": [{}], "files": [
      {"path": "a/small", "url": "https://p/a/small", "source": 0},
      {"path": "a/big", "url": "https://p/a/big", "source": 0}]}]})",
                           c, place)
                  .ok());
  FakePublisher fake;
  fake.served["https://p/a/small"] = {3, std::string(64, 'a'), 'z', "", "", false};
  fake.served["https://p/a/big"] = {100, std::string(64, 'b'), 'z', "", "", false};
  std::mutex mu;
  std::condition_variable shown;
  std::vector<std::string> lines;  // guarded by mu
  std::atomic<int64_t> received{40};
  MeasureOptions opt;
  opt.jobs = 1;
  opt.precheck = true;
  opt.received = &received;
  opt.reportEvery = std::chrono::milliseconds(10);
  opt.progress = [&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
    shown.notify_all();
  };
  Publishers pubs = fake.publishers();
  pubs.measure = [&](const Context& ctx, const std::string& url, const Measured* cached,
                     PartialMeasure& partial) -> Result<Measured> {
    if (url == "https://p/a/big") {
      EXPECT_TRUE(partial.add(std::string(40, 'x')).ok());
      std::unique_lock lock(mu);
      shown.wait_for(lock, std::chrono::seconds(10), [&] {
        return !lines.empty() && lines.back().find("in flight") != std::string::npos;
      });
    }
    return fake.publishers().measure(ctx, url, cached, partial);
  };
  Context ctx;
  ASSERT_TRUE(measureCatalog(ctx, c, pubs, opt).ok());
  std::lock_guard lock(mu);
  auto during = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("in flight") != std::string::npos;
  });
  ASSERT_NE(during, lines.end());
  // The big file starts first, though it comes second.
  EXPECT_TRUE(during->starts_with("measured 0 of 2 files, 40 B of 103 B (38%), ")) << *during;
  EXPECT_TRUE(during->ends_with(" left; in flight: a/big 40 B of 100 B (40%)")) << *during;
  EXPECT_TRUE(lines.back().starts_with("measured 2 of 2 files, 103 B of 103 B (100%), "))
      << lines.back();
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
      // Each file's content is its own path with a prefix, so sizes are predictable and files
      // swapped by mistake would show.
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
  // The path has spaces and an ampersand and must be found in the tree exactly as written: 9 bytes
  // of prefix and 39 of path make 48.
  EXPECT_EQ(
      made->Groups[1].Files[0].Size,
      static_cast<int64_t>(std::string("bytes of notes/Field notes & sketches/week 1.txt").size()));
  Result<Selection> plan = decodePlan(*made, test::readFile(dir.sub("plan.json")));
  ASSERT_TRUE(plan.ok()) << plan.error().text();
  // The expected digest is that of the catalog as read back from disk, so the summary must
  // describe the bytes actually written.
  EXPECT_EQ(r.out, format("2 collections, 3 files, %d bytes; catalog SHA-256 %s\n",
                          made->Groups[0].Bytes + made->Groups[1].Bytes, made->Hash));

  // --from writes a plan for other collections of the same catalog, without the source.
  r = runMaker({"--from", dir.sub("catalog.json"), "--plan", dir.sub("notes-plan.json"), "--groups",
                "notes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Decoded against the catalog made above, so the new plan must carry that catalog's digest.
  plan = decodePlan(*made, test::readFile(dir.sub("notes-plan.json")));
  ASSERT_TRUE(plan.ok()) << plan.error().text();
  EXPECT_EQ(plan->Groups.at(0).get().ID, "notes");
}

}  // namespace
}  // namespace quillmere
