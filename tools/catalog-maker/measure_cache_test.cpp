#include "measure_cache.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/hexsum.h"
#include "base/text.h"
#include "main/catalog.h"
#include "maker.h"
#include "maker_fixture.h"
#include "measure.h"
#include "platform/confined_dir.h"
#include "support/publisher.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "transfer/client.h"

namespace quillmere {
namespace {

using test::goodSource;
using test::runMaker;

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

}  // namespace
}  // namespace quillmere
