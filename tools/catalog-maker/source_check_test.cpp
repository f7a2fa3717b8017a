/*
 * Runs the catalog maker as a program on a source description broken in one place at a time and
 * compares its complete error output with the expected text. A table drives most runs, each
 * editing its own copy of one good description; the later runs cover an empty URL, a plan that
 * cannot be written, a check-only run and an unknown plan group. The runs share one publisher, one
 * source path and one catalog path, so the assertions at the end, that nothing was requested or
 * written, cover them all. A run that really measures would break those assertions and does not
 * belong here.
 */
#include "source_check.h"

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/format.h"
#include "maker_fixture.h"
#include "support/publisher.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using test::goodSource;
using test::runMaker;

// Every broken rule is reported before any request, naming the collection, the file, the field
// and the rule; the run changes no file.
TEST(MakerProgram, RefusesBrokenDescriptionsBeforeAnyRequest) {
  // The publisher has to exist before the description is built, because the description's URLs
  // come from it.
  test::Publisher p;
  test::TempDir dir;
  const std::string good = goodSource(p);
  // This URL is kept to work out the position expected for an unencoded space. Turning "%20" into
  // " " leaves everything before it unchanged, so the space lands at the index of "%"; adding 1
  // makes the position count from 1. An index of 30 would be reported as character 31.
  const std::string a = p.url("/notes/a%20b.txt");
  // A row replaces the first match of "from", so the quotes and spaces in it must match the
  // fixture text exactly. One edit can break several rules: an empty collection ID also makes both
  // file paths fail the prefix rule, giving three errors. The name of 229 "c" is one over the
  // limit, since 229 + 27 = 256 exceeds 255 bytes. In the last row the rest of the old URL becomes
  // the value of "x", which keeps the JSON valid so that the unknown key is what fails.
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
    // Starting again from the good text keeps the edits of earlier rows out of this one.
    std::string text = good;
    size_t at = text.find(row.from);
    // If the fixture's wording changes, this ends the test with the row's fragment in the trace;
    // without it, replace would throw on npos.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(row.from), row.to);
    test::writeFile(source, text);
    test::ProgramResult r = runMaker({"--source", source, "--catalog", dir.sub("out.json")});
    // The first expected error picks the form: text containing "json: " is taken for a decoding
    // error, and then just that one entry is compared.
    std::string want;
    // A decoding error stands alone; the rule checks list every problem and a closing line.
    if (row.errors[0].find("json: ") != std::string::npos) {
      want = "quillmere-catalog-maker: " + source + ": " + row.errors[0] + "\n";
    } else {
      // The errors are joined in table order, so a row must list them in the order the program
      // reports them.
      for (const std::string& e : row.errors)
        want.append("quillmere-catalog-maker: ").append(source).append(": ").append(e).append("\n");
      // The closing line gives a count for more than one problem: the empty ID row expects "3
      // problems; nothing was measured", the others with one rule error have no number.
      want += row.errors.size() == 1
                  ? std::string("quillmere-catalog-maker: nothing was measured\n")
                  : format("quillmere-catalog-maker: %d problems; nothing was measured\n",
                           static_cast<int64_t>(row.errors.size()));
    }
    // Comparing the whole text also catches an extra, missing or reordered message, and a mismatch
    // still lets the remaining rows run.
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.status, 1);
  }
  // The URL to remove is known only at run time, while the table's "from" holds literals. Its
  // quotes stay, so the second file is left with an empty url and not without the key.
  std::string noUrl = good;
  noUrl.replace(noUrl.find(p.url("/notes/c.txt")), p.url("/notes/c.txt").size(), "");
  test::writeFile(source, noUrl);
  EXPECT_EQ(runMaker({"--source", source, "--catalog", dir.sub("out.json")}).err,
            "quillmere-catalog-maker: " + source +
                ": collection \"notes\", file \"notes/c.txt\": url is empty\n"
                "quillmere-catalog-maker: nothing was measured\n");
  // With the good description back in place, the runs below can fail only because of their
  // options.
  test::writeFile(source, good);
  // Nothing creates the folder "missing", so the plan cannot be written, and that must be reported
  // before any measuring. The expected message names the ".tmp" path.
  test::ProgramResult plan =
      runMaker({"--source", source, "--catalog", dir.sub("out.json"), "--plan",
                dir.sub("missing/plan.json"), "--groups", "notes"});
  EXPECT_EQ(plan.err, "quillmere-catalog-maker: " + source + ": cannot write " +
                          dir.sub("missing/plan.json.tmp") +
                          "\nquillmere-catalog-maker: nothing was measured\n");
  // The good description passes with --check, which reports on standard output and exits with 0
  // without measuring.
  test::ProgramResult check =
      runMaker({"--source", source, "--catalog", dir.sub("out.json"), "--check"});
  EXPECT_EQ(check.out, source + ": 1 collections, 2 files; ready to measure\n");
  EXPECT_EQ(check.status, 0) << check.err;
  // The plan path is writable here and "notes" exists, which leaves "papers" as the one problem.
  // It is an accepted section name, but --groups takes collection IDs.
  test::ProgramResult groups =
      runMaker({"--source", source, "--catalog", dir.sub("out.json"), "--plan",
                dir.sub("plan.json"), "--groups", "notes,papers"});
  EXPECT_EQ(groups.err, "quillmere-catalog-maker: " + source +
                            ": --groups names \"papers\", which is no collection of the source\n"
                            "quillmere-catalog-maker: nothing was measured\n");
  // This must stay after the last run, as the log gathers the requests of all of them, the
  // successful --check included.
  EXPECT_TRUE(p.log().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.sub("out.json")));
  // The cache name is the catalog path plus ".cache.jsonl", so it has to follow the --catalog
  // value used above.
  EXPECT_FALSE(std::filesystem::exists(dir.sub("out.json.cache.jsonl")));
}

}  // namespace
}  // namespace quillmere
