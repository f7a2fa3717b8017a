// The built program's command line: texts, exit statuses and the closing pause.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/hexsum.h"
#include "main/options.h"
#include "support/run_program.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using test::ProgramResult;
using test::runProgram;

using test::nativeName;

std::string trialProgram() {
  return test::buildRoot() + "/e2e/trial/" + test::programFile("quillmere");
}
std::string damagedProgram() {
  return test::buildRoot() + "/e2e/damaged/" + test::programFile("quillmere");
}

// A copy of the trial program in the folder dir, with no plan file beside it.
std::string copyOfTrial(const test::TempDir& dir) {
  std::string copy = dir.sub(test::programFile("quillmere"));
  std::filesystem::copy_file(trialProgram(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  return copy;
}

ProgramResult run(const std::string& program, std::vector<std::string> args,
                  std::string input = "") {
  test::ProgramRun r;
  r.program = program;
  r.args = std::move(args);
  r.input = std::move(input);
  return runProgram(r);
}

TEST(CommandLine, HelpIsPrintedByteForByteWithoutTheCatalog) {
  const std::vector<std::vector<std::string>> asks = {
      {"help"},         {"-h"}, {"--help"}, {"plan", "-h"}, {"verify", "--dir", "/", "-help=0"},
      {"papers", "--h"}};
  for (const auto& args : asks) {
    ProgramResult r = run(test::builtProgram(), args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, kHelpText);
    EXPECT_EQ(r.err, "");
  }
  // Help needs no catalog; plan -h loads it first and fails on a damaged one.
  EXPECT_EQ(run(damagedProgram(), {"help"}).status, 0);
  ProgramResult damaged = run(damagedProgram(), {"plan", "-h"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.err, "\nQuillmere: size mismatch in runners\n");
}

TEST(CommandLine, UnknownCommandsAreRefusedBeforeTheCatalog) {
  for (std::string command : {"-help", "FETCH", "--dir", "bogus\x01"}) {
    ProgramResult r = run(damagedProgram(), {command, "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string quoted = command == "bogus\x01" ? "\"bogus\\x01\"" : "\"" + command + "\"";
    EXPECT_EQ(r.err, "\nQuillmere: unknown command " + quoted + ". Run quillmere help\n");
  }
}

TEST(CommandLine, ListAndVersionIgnoreFurtherWords) {
  ProgramResult list = run(trialProgram(), {"list", "--bogus", "x"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "first                   639.46 MB  Qwen3 \u00b7 0.6B\n"
            "runners                 105.65 MB  llama.cpp\n"
            "readers                  66.89 MB  Kiwix readers\n"
            "paperback                 4.78 MB  Python pocket manual\n"
            "paper-sample             25.91 MB  arXiv sample\n"
            "sql                     126.88 MB  DuckDB\n"
            "big                       8.00 GB  One large file\n");
  std::ifstream in(test::sourceRoot() + "/tests/fixtures/catalogs/trial.json", std::ios::binary);
  std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ProgramResult version = run(trialProgram(), {"version", "-jobs=99"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Quillmere 1.0.0 \u2022 edition 2026.12 \u2022 " +
                             std::string(test::systemName()) + "\nCatalog SHA-256 " + hexsum(json) +
                             "\n");
  ProgramResult damaged = run(damagedProgram(), {"list"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err, "\nQuillmere: size mismatch in runners\n");
}

TEST(CommandLine, OptionErrorsPrintTheLineTheHelpAndTheError) {
  ProgramResult r = run(trialProgram(), {"plan", "--bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "flag provided but not defined: -bogus\n\nQuillmere: flag provided but not defined: "
            "-bogus\n");
  EXPECT_EQ(r.out, kHelpText);
}

TEST(CommandLine, ChecksAfterParsingInTheirOrder) {
  test::TempDir dir;
  test::writeFile(dir.sub("file"), "x");
  const std::string d = "--dir=" + dir.path();
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"plan", "--jobs", "7", "--dir="}, "use 1\u20136 jobs and 1\u2013200 search results"},
      {{"papers", "--limit=201"}, "use 1\u20136 jobs and 1\u2013200 search results"},
      {{"fetch", "--jobs=010"}, "use 1\u20136 jobs and 1\u2013200 search results"},
      {{"plan", "--dir="}, "choose an existing destination folder"},
      {{"plan", "--dir", dir.sub("file")},
       "destination must already exist. Check the mount at " + nativeName(dir.sub("file"))},
      {{"plan", "--dir", dir.path() + "/./none/../missing"},
       "destination must already exist. Check the mount at " + nativeName(dir.sub("missing"))},
      {{"papers", d, "--yes"}, "paper commands read the local library directly"},
      {{"text", d, "--profile=trial", "x"}, "paper commands read the local library directly"},
      {{"fetch", d, "--yes", "false"}, "unexpected argument. Run quillmere help"},
      {{"plan", d, "--profile=trial", "--only=first"}, "choose one of --profile, --only or --plan"},
      {{"verify", d, "--plan=p", "--only=first"}, "choose one of --profile, --only or --plan"},
  };
  for (const auto& [args, message] : rows) {
    ProgramResult r = run(trialProgram(), args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "\nQuillmere: " + message + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()) ||
              !std::filesystem::exists(dir.sub("Library")));
}

TEST(CommandLine, BareProgramPausesAfterItsErrorAndNamedCommandsDoNot) {
  test::TempDir dir;
  const std::string copy = copyOfTrial(dir);
  const std::string message =
      "\nQuillmere: no quillmere-plan.json next to the program. Extract the whole ZIP or run "
      "quillmere plan --profile "
      "trial\n";
  ProgramResult bare = run(copy, {}, "\nignored\n");
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, message);
  EXPECT_EQ(bare.out, "Press Enter to close. ");
  ProgramResult atEof = run(copy, {});
  EXPECT_EQ(atEof.status, 1);
  EXPECT_EQ(atEof.out, "Press Enter to close. ");
  ProgramResult named = run(copy, {"fetch"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, message);
  EXPECT_EQ(named.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir.sub("Library")));
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

TEST(PlanCommand, TrialReportAgainstARealDrive) {
  test::TempDir dir;
  ProgramResult r = run(trialProgram(), {"plan", "--profile", "Trial", "--dir", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string head =
      "\n"
      "QUILLMERE   /   2026.12\n"
      "\n"
      "     639.46 MB  Qwen3 \u00b7 0.6B\n"
      "     105.65 MB  llama.cpp\n"
      "      66.89 MB  Kiwix readers\n"
      "       4.78 MB  Python pocket manual\n"
      "      25.91 MB  arXiv sample\n"
      "\n"
      "  5 collections   17 files   842.69 MB (842693403 bytes)\n"
      "  Destination   " +
      nativeName(dir.sub("Library")) +
      "\n"
      "  Remaining     842.69 MB minimum\n"
      "  Free space    ";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_TRUE(r.out.ends_with("B\n\nNo files written. Use fetch to begin.\n")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.sub("Library")));
}

TEST(PlanCommand, FetchConfirmationCancelsWithoutWriting) {
  test::TempDir dir;
  for (std::string input : {"download\n", "DOWNLOAD", ""}) {
    ProgramResult r =
        run(trialProgram(), {"fetch", "--only=runners,sql", "--dir", dir.path()}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(
        "\nType DOWNLOAD to start, or Enter to cancel > Cancelled. No files written.\n"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

// A library whose one file is a large sparse file of the catalog's size, so that reading it
// takes long enough to interrupt. Each interrupt comes once the program's output shows it has
// reached the point: the prompt; verify's Destination line, after which it says nothing until
// its first result, so that interrupt comes 300 ms later, when the check of the file has begun
// (hashing 8 GB takes seconds).
TEST(Interrupts, CtrlCStopsVerifyOnceAndDefaultsComeBackAfterwards) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.sub("Library/big"));
  test::writeFile(dir.sub("Library/big/weights.bin"), "");
  std::filesystem::resize_file(dir.sub("Library/big/weights.bin"), 8000000000);
  test::ProgramRun verify;
  verify.program = trialProgram();
  verify.args = {"verify", "--only=big", "--dir", dir.path()};
  verify.signals = {{test::kInterrupt, 300, false, "", 0, nativeName(dir.sub("Library\n"))}};
  ProgramResult r = runProgram(verify);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "CHECK FAILED  big/weights.bin   context canceled\n"
            "\nQuillmere: 1 files missing or damaged. Move damaged files aside and rerun fetch\n");

  // Further interrupts while a command runs have no other effect: at the confirmation prompt,
  // whose read the interrupt does not end, two of them leave the program waiting until it is
  // terminated. (After verify returns, a late one would end the program the default way, so
  // only a command that is still running can show this without a race.)
  const std::string prompt = "Type DOWNLOAD to start, or Enter to cancel > ";
  test::TempDir target;
  test::ProgramRun asking;
  asking.program = trialProgram();
  asking.args = {"fetch", "--only=sql", "--dir", target.path()};
  asking.keepInputOpen = true;
  asking.signals = {{test::kInterrupt, 0, false, "", 0, prompt},
                    {test::kInterrupt, 100, false, "", 0, prompt},
                    {test::kTerminate, 600, false, "", 0, prompt}};
  ProgramResult waited = runProgram(asking);
  EXPECT_EQ(waited.status, 128 + test::kTerminate);
  EXPECT_TRUE(waited.out.ends_with(prompt)) << waited.out;
  EXPECT_TRUE(std::filesystem::is_empty(target.path()));

  // The bare program pauses after its error; an interrupt then ends it the system's way.
  test::TempDir bare;
  test::ProgramRun paused;
  paused.program = copyOfTrial(bare);
  paused.signals = {{test::kInterrupt, 0, false, "", 0, "Press Enter to close. "}};
  paused.keepInputOpen = true;  // the pause waits until the interrupt
  ProgramResult p = runProgram(paused);
  EXPECT_EQ(p.status, test::interruptedStatus());
  EXPECT_EQ(p.out, "Press Enter to close. ");
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

// A plan path that is a FIFO is refused at once, never waited on: explicitly given, and as the
// default plan file beside the program. A run that hangs is killed after 20 s and fails.
TEST(PlanFile, FifoIsRefusedWithoutWaitingForAWriter) {
  test::TempDir dir;
  const std::string copy = copyOfTrial(dir);
  if (!test::makeFifo(dir.sub("quillmere-plan.json")) || !test::makeFifo(dir.sub("other.json"))) {
    GTEST_SKIP() << "this system has no FIFOs";
  }
  const std::vector<std::vector<std::string>> asks = {
      {"plan", "--dir", dir.path()},
      {"verify", "--plan", dir.sub("other.json"), "--dir", dir.path()},
  };
  for (const auto& args : asks) {
    test::ProgramRun p;
    p.program = copy;
    p.args = args;
    p.deadlineMs = 20000;
    ProgramResult r = runProgram(p);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "\nQuillmere: plan must be a small JSON file\n");
  }
}

// Output to a pipe whose reader has gone is dropped; the command still ends with its status.
// (On Linux the program starts with SIGPIPE at its default, as a shell gives it.)
TEST(Output, ClosedStandardOutputLeavesTheExitStatusAlone) {
  const std::pair<std::vector<std::string>, int> rows[] = {
      {{"list"}, 0}, {{"plan", "--bogus"}, 1},  // the help text on standard output, then the error
  };
  for (const auto& [args, want] : rows) {
    test::ProgramRun p;
    p.program = trialProgram();
    p.args = args;
    p.closedOutput = true;
    EXPECT_EQ(runProgram(p).status, want) << args[0];
  }
}

// Every run's error line reaches its pipe before the process ends: a few hundred quick runs,
// eight at a time, each checked whole. Now and then (about 1 in 3,000 runs on a busy machine)
// Wine cannot set up a new process at all ("virtual_alloc_first_teb wine: failed to map the
// shared user data: c0000018") and ends it with status 1 before any of the program runs; with
// Wine's diagnostics off that looks like a lost line. The runs let Wine's errors of that stage
// through (WINEDEBUG, which only Wine reads), and such a run is started again: it says nothing
// of the program.
TEST(Output, EveryQuickRunPrintsItsErrorLine) {
  constexpr int kRuns = 300;
  const std::string line = "\nQuillmere: use 1\u20136 jobs and 1\u2013200 search results\n";
  std::atomic<int> next{0};
  std::mutex mu;
  std::vector<std::string> lost;
  auto runs = [&] {
    while (next++ < kRuns) {
      ProgramResult r;
      for (int attempt = 0; attempt < 3; ++attempt) {
        test::ProgramRun p;
        p.program = test::builtProgram();
        p.args = {"plan", "--jobs", "7"};
        p.env = {"WINEDEBUG=-all,err+virtual"};
        r = runProgram(p);
        if (!r.err.starts_with("err:virtual:virtual_alloc_first_teb")) break;
      }
      if (r.status != 1 || !r.out.empty() || r.err != line) {
        std::lock_guard hold(mu);
        lost.push_back(std::to_string(r.status) + " [" + r.out + "] [" + r.err + "]");
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(runs);
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(lost.empty()) << lost.size() << " runs, the first: " << lost.front();
}

// The paper search of the built program in a shard on disk, answered as on every system: a
// query outside ASCII (on Windows the command line reaches the program as UTF-16) and one that
// only the abstracts match.
TEST(PapersCommand, SearchesTheIndexOnDisk) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.sub("Library/paper-index"));
  std::filesystem::copy_file(
      test::sourceRoot() + "/tests/fixtures/papers/paper-index/index.parquet",
      dir.sub("Library/paper-index/index.parquet"));
  const std::string program = test::buildRoot() + "/e2e/papers/" + test::programFile("quillmere");
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{"\u00fcber", "QUANTENMECHANIK"},
       "2301.00001   \u00dcber die Quantenmechanik der St\u00f6\u00dfe\n"},
      {{"--abstract", "zeolite"}, "2301.00008   Plain title\n    Mentions zeolite only here.\n"},
  };
  for (const auto& [words, want] : rows) {
    std::vector<std::string> args = {"papers", "--dir", dir.path()};
    args.insert(args.end(), words.begin(), words.end());
    ProgramResult r = run(program, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

// A destination at the root of the file system: one separator before Library.
TEST(PlanCommand, RootDestinationPrintsOneSeparator) {
  test::TempDir dir;
  const std::string root = std::filesystem::path(dir.path()).root_path().string();
  ProgramResult r = run(trialProgram(), {"plan", "--only=paperback", "--dir", root});
  EXPECT_NE(r.out.find("\n  Destination   " + root + "Library\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quillmere
