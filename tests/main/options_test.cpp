/*
 * Runs parseOptions over a table of argument lists and checks the parsed options, the leftover
 * arguments and the console output. Each row starts from options whose dir is "/prog", and the
 * expected options are built from the same start, so a row names only what its arguments change. A
 * failing row must put its error line on stderr and the help text on stdout. A second test pins
 * the length of that help text.
 */
#include "main/options.h"

#include <gtest/gtest.h>

#include "support/capture.h"

namespace quillmere {
namespace {

struct Row {
  std::vector<std::string> args;
  std::string error;  // empty: parses
  Options want;       // compared when it parses
  // Everything from the first argument that is not a flag, or after "--"; flags further on stay in
  // it unparsed.
  std::vector<std::string> rest;
  bool help = false;
};

// Takes a plain function pointer, so the lambdas in the table must capture nothing.
Options with(void (*edit)(Options&)) {
  Options o;
  o.dir = "/prog";
  edit(o);
  return o;
}

TEST(OptionParser, SyntaxRulesAndErrorLines) {
  const Row rows[] = {
      {{}, "", with([](Options&) {}), {}},
      {{"--dir", "/d", "-jobs=3"},
       "",
       with([](Options& o) {
         // One dash or two mean the same, and a value may be the next argument or follow an equals
         // sign.
         o.dir = "/d";
         o.jobs = 3;
       }),
       {}},
      {{"-dir=/a", "--dir=/b"}, "", with([](Options& o) { o.dir = "/b"; }), {}},
      {{"--only", "-x"}, "", with([](Options& o) { o.only = "-x"; }), {}},
      {{"--dir="}, "", with([](Options& o) { o.dir = ""; }), {}},
      {{"--yes", "false"}, "", with([](Options& o) { o.yes = true; }), {"false"}},
      {{"--yes=false", "-abstract=T"}, "", with([](Options& o) { o.abstract = true; }), {}},
      {{"--jobs", "0x6", "--limit=0b1_0"},
       "",
       with([](Options& o) {
         // An underscore between digits is skipped, so 0b1_0 is binary 10, which is 2.
         o.jobs = 6;
         o.limit = 2;
       }),
       {}},
      {{"--jobs=010", "--limit=-0o7"},
       "",
       with([](Options& o) {
         // A leading zero alone means octal, so 010 is 8; that is also why 08 is refused further
         // down.
         o.jobs = 8;
         o.limit = -7;
       }),
       {}},
      {{"--jobs=+1_000"}, "", with([](Options& o) { o.jobs = 1000; }), {}},
      {{"--jobs=-9223372036854775808"}, "", with([](Options& o) { o.jobs = INT64_MIN; }), {}},
      {{"solar", "--limit", "5"}, "", with([](Options&) {}), {"solar", "--limit", "5"}},
      {{"--limit=5", "-", "x"}, "", with([](Options& o) { o.limit = 5; }), {"-", "x"}},
      {{"--", "--limit=5"}, "", with([](Options&) {}), {"--limit=5"}},
      {{"--dir", "/d", "-h"}, "", with([](Options& o) { o.dir = "/d"; }), {}, true},
      {{"-help=1"}, "", with([](Options&) {}), {}, true},
      {{"--h"}, "", with([](Options&) {}), {}, true},
      {{"x", "--help"}, "", with([](Options&) {}), {"x", "--help"}},
      {{"--bogus"}, "flag provided but not defined: -bogus", {}, {}},
      {{"-bogus=1"}, "flag provided but not defined: -bogus", {}, {}},
      {{"---dir"}, "bad flag syntax: ---dir", {}, {}},
      {{"-=x"}, "bad flag syntax: -=x", {}, {}},
      {{"--="}, "bad flag syntax: --=", {}, {}},
      {{"--dir"}, "flag needs an argument: -dir", {}, {}},
      {{"--jobs"}, "flag needs an argument: -jobs", {}, {}},
      {{"--jobs", "two"}, "invalid value \"two\" for flag -jobs: parse error", {}, {}},
      {{"--jobs=0x"}, "invalid value \"0x\" for flag -jobs: parse error", {}, {}},
      {{"--jobs=1__0"}, "invalid value \"1__0\" for flag -jobs: parse error", {}, {}},
      {{"--jobs=_1"}, "invalid value \"_1\" for flag -jobs: parse error", {}, {}},
      {{"--jobs=08"}, "invalid value \"08\" for flag -jobs: parse error", {}, {}},
      {{"--jobs="}, "invalid value \"\" for flag -jobs: parse error", {}, {}},
      {{"--limit=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -limit: value out of range",
       {},
       {}},
      {{"--limit=99999999999999999999x"},
       "invalid value \"99999999999999999999x\" for flag -limit: value out of range",
       {},
       {}},
      {{"--yes=yes"}, "invalid boolean value \"yes\" for -yes: parse error", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    // Built anew for each row, so the output compared below comes from this row's parse alone.
    test::ConsoleCapture capture;
    Options opts;
    opts.dir = "/prog";
    Result<Parsed> parsed = parseOptions(row.args, opts);
    if (!row.error.empty()) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().text(), row.error);
      EXPECT_EQ(capture.err(), row.error + "\n");
      EXPECT_EQ(capture.out(), kHelpText);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->help, row.help);
    EXPECT_EQ(capture.out(), row.help ? kHelpText : "");
    // A help row's want and rest are not compared, so they have no effect.
    if (row.help) continue;
    EXPECT_EQ(parsed->rest, row.rest);
    // Options are compared field by field; a new field goes unchecked until it gets a line here.
    EXPECT_EQ(opts.dir, row.want.dir);
    EXPECT_EQ(opts.only, row.want.only);
    EXPECT_EQ(opts.jobs, row.want.jobs);
    EXPECT_EQ(opts.limit, row.want.limit);
    EXPECT_EQ(opts.yes, row.want.yes);
    EXPECT_EQ(opts.abstract, row.want.abstract);
  }
}

TEST(HelpText, HasTwentyFiveLines) {
  std::string text = kHelpText;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  // With the count above, this shows that the text is 25 complete lines with no unfinished one
  // after them.
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace quillmere
