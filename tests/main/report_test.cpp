/*
 * Checks what planCommand prints, refuses and starts for plan, fetch and verify, with no real
 * transfer. The tests build a PlanRequest with request and pass it to runReport, which adds a
 * made-up catalog, typed input through a pipe, and callbacks that only count calls or return a
 * chosen Space. The Outcome carries back the error, the captured output and the counts. The
 * catalog's sums and the expected reports depend on each other, so they must change together.
 */
#include "main/report.h"

#include <tuple>

#include <gtest/gtest.h>

#include "base/console.h"
#include "platform/path.h"
#include "support/capture.h"
#include "support/system.h"
#include "support/trial_report.h"

namespace quillmere {
namespace {

// A collection of n files whose sizes add up to bytes.
Group group(std::string id, std::string title, std::string section, int64_t tier, bool trial, int n,
            int64_t bytes) {
  Group g{std::move(id), std::move(title), "", "", tier, std::move(section), bytes, trial, {}, {}};
  for (int i = 0; i < n; ++i) {
    File f;
    f.Path = g.ID + "/f" + std::to_string(i);
    // The first file takes what the others leave: with n 2 and 1644303659 bytes the sizes are
    // 1644303658 and 1, so the files add up to the group's own total.
    f.Size = i == 0 ? bytes - (n - 1) : 1;
    g.Files.push_back(f);
  }
  return g;
}

// The trial figures of the published edition: 5 collections, 17 files, 842,693,403 bytes,
// and a large profile of 37 collections in five sections (910,073,493,566 bytes, 387 files).
Catalog editionCatalog() {
  Catalog c;
  c.Edition = "2026.12";
  c.Hash = std::string(64, 'a');
  c.Groups = {
      group("first", "Qwen3 \u00b7 0.6B", "models", 1, true, 4, 639464738),
      group("runners", "llama.cpp", "tools", 1, true, 5, 105648250),
      group("readers", "Kiwix readers", "tools", 1, true, 4, 66891198),
      group("paperback", "Python pocket manual", "reference", 1, true, 1, 4775641),
      group("paper-sample", "arXiv sample", "papers", 1, true, 3, 25913576),
      group("paper-index", "arXiv index", "papers", 1, false, 2, 1644303659),
  };
  // Fill the large profile's sections up to their published sums with 31 more collections.
  const std::tuple<const char*, int, int64_t> rest[] = {
      {"learning", 8, 42790000000},
      {"models", 7, 36940000000 - 639464738},
      {"reference", 10, 817383276331 - 4775641},
      {"tools", 6, 11290000000 - 105648250 - 66891198},
  };
  int files = 387 - 19;  // files of the six collections above
  int made = 0;
  for (const auto& [section, count, bytes] : rest) {
    for (int i = 0; i < count; ++i, ++made) {
      // 368 / 31 is 11, so the first 30 collections get 11 files each and the last gets 368 - 330
      // = 38. made runs on across the sections, unlike i.
      int n = made < 30 ? files / 31 : files - 30 * (files / 31);
      // The section's last collection takes the remainder of the division. For models, 36300535262
      // / 7 gives 5185790751 to six collections and 5185790756 to the seventh.
      int64_t share = i + 1 < count ? bytes / count : bytes - (count - 1) * (bytes / count);
      c.Groups.push_back(
          group(std::string(section) + std::to_string(i), "t", section, 1, false, n, share));
    }
  }
  // Tier 3 lies outside the large profile, so this group must not appear among its 37 collections
  // and 387 files.
  c.Groups.push_back(group("pdfs", "arXiv PDFs", "papers", 3, false, 1, 5));
  return c;
}

struct Outcome {
  Error err;
  std::string out;
  std::string err_text;
  int fetches = 0;
  int verifies = 0;
};

// The request is given pointers to the local catalog and reader, and callbacks that capture
// locals, so it must not be used after this function returns. The default space has nothing left
// to transfer and 2^40 bytes free, which clears the margin check.
Outcome runReport(PlanRequest r, const std::string& input, Space space = {0, int64_t{1} << 40}) {
  test::Pipe pipe = test::makePipe();
  // The whole input is written before anything reads it, so it must fit in the pipe's buffer.
  // Closing the write end then gives the reader an end of input instead of a wait.
  EXPECT_TRUE(test::writeAll(pipe.write, input));
  test::closeDescriptor(pipe.write);
  LineReader reader(pipe.read);
  Outcome o;
  Catalog c = editionCatalog();
  r.catalog = &c;
  r.destination = "/media/drive";
  r.programFolder = "/nowhere";
  r.reader = &reader;
  r.preflight = [&](const Selection&) -> Result<Space> { return space; };
  r.verify = [&](const Selection&) {
    ++o.verifies;
    return Error();
  };
  r.fetch = [&](const Selection&) {
    ++o.fetches;
    return Error();
  };
  test::ConsoleCapture capture;
  o.err = planCommand(r);
  o.out = capture.out();
  // The expected reports show the Library folder as Linux joins it; the program prints it
  // with the system's separator.
  const std::string library = joinPath(r.destination, "Library");
  // A command that fails early prints no folder; replacing at npos would throw.
  if (size_t at = o.out.find(library); at != std::string::npos) {
    o.out.replace(at, library.size(), "/media/drive/Library");
  }
  o.err_text = capture.err();
  test::closeDescriptor(pipe.read);
  return o;
}

PlanRequest request(std::string command, std::string profile) {
  PlanRequest r;
  r.command = std::move(command);
  r.profile = std::move(profile);
  return r;
}

const std::string kTrialReport = std::string(test::kTrialReportHead) + "/media/drive/Library\n";

TEST(PlanReport, TrialPlanReportsSizesAndWritesNothing) {
  Outcome o = runReport(request("plan", "trial"), "", Space{842693403, 2000000000});
  ASSERT_TRUE(o.err.ok()) << o.err.text();
  EXPECT_EQ(o.out, kTrialReport +
                       "  Remaining     842.69 MB minimum\n  Free space    2.00 GB\n\nNo files "
                       "written. Use fetch to begin.\n");
  EXPECT_EQ(o.fetches, 0);
}

// The papers line is 25913576 + 1644303659 = 1670217235 bytes, shown as 1.67 GB. Sections come out
// sorted by name, although the catalog starts with models.
TEST(PlanReport, LargeFetchSumsBySectionInKeyOrder) {
  Outcome o = runReport(request("fetch", "large"), "", Space{0, int64_t{1} << 40});
  const char want[] =
      "\n"
      "QUILLMERE   /   2026.12\n"
      "\n"
      "      42.79 GB  learning\n"
      "      36.94 GB  models\n"
      "       1.67 GB  papers\n"
      "     817.38 GB  reference\n"
      "      11.29 GB  tools\n"
      "\n"
      "  37 collections   387 files   910.07 GB (910073493566 bytes)\n"
      "  Destination   /media/drive/Library\n";
  // The notice and prompt follow the report, so only its start is compared, without the closing
  // NUL that sizeof counts.
  EXPECT_EQ(o.out.substr(0, sizeof want - 1), want);
  // plan lists all 37 collections one by one.
  Outcome plan = runReport(request("plan", "large"), "");
  // Three heading lines, 37 collections, three lines from the blank to the destination, three for
  // the space figures and their blank, and the closing sentence.
  EXPECT_EQ(std::count(plan.out.begin(), plan.out.end(), '\n'), 3 + 37 + 3 + 3 + 1);
}

TEST(PlanReport, VerifyPrintsTheSummaryAndHandsOver) {
  // Zero free bytes would fail the margin check in plan or fetch; verify succeeds and prints no
  // space figures.
  Outcome o = runReport(request("verify", "trial"), "", Space{0, 0});
  EXPECT_TRUE(o.err.ok());
  EXPECT_EQ(o.out, kTrialReport);
  EXPECT_EQ(o.verifies, 1);
}

TEST(PlanReport, MarginExactlyMetPassesOneByteLessFails) {
  const int64_t remaining = 1000;
  EXPECT_TRUE(
      runReport(request("plan", "trial"), "", Space{remaining, remaining + kSpaceMargin}).err.ok());
  Outcome short1 =
      runReport(request("plan", "trial"), "", Space{remaining, remaining + kSpaceMargin - 1});
  EXPECT_EQ(short1.err.text(),
            "leave at least 134.22 MB free after transfer. Choose fewer collections or a different "
            "drive");
  // The figures are printed even when the check fails. Free space here is the margin plus 999
  // bytes, which still rounds to the same 134.22 MB.
  EXPECT_NE(short1.out.find("  Free space    134.22 MB\n\n"), std::string::npos);
  // The confirming word is supplied, so a missing fetch can only come from the margin check.
  Outcome full = runReport(request("fetch", "trial"), "DOWNLOAD\n", Space{0, kSpaceMargin - 1});
  EXPECT_FALSE(full.err.ok());
  EXPECT_EQ(full.fetches, 0);
}

// The margin check holds at the ends of the size range, where remaining plus the margin
// would wrap negative.
TEST(PlanReport, MarginHoldsForTheLargestCounts) {
  // Free less remaining is 0, then the margin less one, then exactly the margin, then the whole
  // range.
  const std::tuple<int64_t, int64_t, bool> rows[] = {
      {INT64_MAX, INT64_MAX, false},
      {INT64_MAX - kSpaceMargin + 1, INT64_MAX, false},
      {INT64_MAX - kSpaceMargin, INT64_MAX, true},
      {0, INT64_MAX, true},
  };
  for (const auto& [remaining, free, passes] : rows) {
    SCOPED_TRACE(remaining);
    // With empty input an accepted fetch is cancelled without an error, so the error shows the
    // margin check alone.
    Outcome o = runReport(request("fetch", "trial"), "", Space{remaining, free});
    EXPECT_EQ(o.err.ok(), passes) << o.err.text();
  }
}

TEST(Confirmation, OnlyTheTrimmedWordStartsTheFetch) {
  // Surrounding blanks and a carriage return are dropped, but case and extra words count. The word
  // without a line end does not start the fetch either.
  const std::pair<std::string, bool> rows[] = {
      {"DOWNLOAD\n", true},      {"  DOWNLOAD\t\n", true},
      {"DOWNLOAD\r\n", true},    {"download\n", false},
      {"DOWNLOAD now\n", false}, {"\n", false},
      {"DOWNLOAD", false},       {"", false},
  };
  const std::string notice =
      "Transfers go to publishers and their mirrors. Review their terms before use.\n"
      "No software will run automatically. Press Ctrl+C to pause and rerun to resume.\n";
  for (const auto& [input, starts] : rows) {
    Outcome o = runReport(request("fetch", "trial"), input);
    EXPECT_TRUE(o.err.ok());
    EXPECT_EQ(o.fetches, starts ? 1 : 0) << testing::PrintToString(input);
    std::string tail = notice + "\nType DOWNLOAD to start, or Enter to cancel > " +
                       (starts ? "" : "Cancelled. No files written.\n");
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail) << testing::PrintToString(input);
  }
  PlanRequest yes = request("fetch", "trial");
  // This skips the prompt but not the notice; without it, the empty input would cancel.
  yes.yes = true;
  Outcome o = runReport(yes, "");
  EXPECT_EQ(o.fetches, 1);
  EXPECT_EQ(o.out.substr(o.out.size() - notice.size()), notice);
}

TEST(PlanReport, MissingPlanFileGetsItsAdvice) {
  PlanRequest r = request("plan", "");
  Outcome o = runReport(r, "");
  EXPECT_EQ(o.err.text(),
            "no quillmere-plan.json next to the program. Extract the whole ZIP or run quillmere "
            "plan --profile trial");
  EXPECT_EQ(o.out, "");
  // A plan path given explicitly gets the same advice as the default one.
  r.plan = "/nowhere/else.json";
  EXPECT_EQ(runReport(r, "").err.text(), o.err.text());
}

}  // namespace
}  // namespace quillmere
