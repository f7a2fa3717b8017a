#pragma once
// The fixture of the built program's fetch runs (fetch_test.cpp, holder_test.cpp): a local
// publisher on the port the test catalog names (tests/fixtures/catalogs/fetch.json), serving
// its two files, and a destination folder of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/format.h"
#include "base/hexsum.h"
#include "base/text.h"
#include "support/publisher.h"
#include "support/run_program.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {

class FetchProgramTest : public ::testing::Test {
 protected:
  static constexpr int kPort = 18443;  // the catalog's; the tests hold a CTest resource lock
  static constexpr int64_t kSmall = 16;
  // The one line that writes "/" after Library on every system.
  static constexpr char kReady[] =
      "Ready. Open Library/START.html and run verify to reread the files from disk.\n";

  void SetUp() override {
    big_ = std::string(3 << 20, '\0');
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
    ASSERT_EQ(hexsum(big_), "57d03ebd15273934dda34cb219c99da92d7d84ab75d4115430430d7ce633424c");
    pub_.serve("/e2e/big.bin", big_);
    pub_.serve("/e2e/small.txt", "hello quillmere\n");
  }

  std::string program() const {
    return test::buildRoot() + "/e2e/fetch/" + test::programFile("quillmere");
  }

  // The fetch run of the catalog's collection into the test's folder, without a prompt.
  test::ProgramRun fetchRun(int jobs = 1) const {
    test::ProgramRun run;
    run.program = program();
    run.args = {"fetch", "--only",   "e2e", "--yes", "--jobs", std::to_string(jobs),
                "--dir", dir_.path()};
    return run;
  }

  test::ProgramResult fetch(std::vector<test::ProgramRun::Signal> signals = {}) {
    test::ProgramRun run = fetchRun();
    run.signals = std::move(signals);
    return test::runProgram(run);
  }

  std::string library(const std::string& name) const { return dir_.sub("Library/" + name); }
  std::string partial() const { return library("e2e/big.bin.part"); }
  int64_t bigSize() const { return static_cast<int64_t>(big_.size()); }

  // The summary that ends a run's standard output, before the Ready line of a whole one.
  static std::string summary(int ready, int reused, int64_t received) {
    return format("\n%d of 2 ready. %d reused from the verification log. %s received.\n", ready,
                  reused, human(received));
  }

  // The run ended with both files proved and in place, and no partial file left.
  void expectWhole(const test::ProgramResult& r, int64_t received) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(summary(2, 0, received) + kReady)) << r.out;
    EXPECT_EQ(test::readFile(library("e2e/big.bin")), big_);
    EXPECT_EQ(test::readFile(library("e2e/small.txt")), "hello quillmere\n");
    EXPECT_FALSE(std::filesystem::exists(partial()));
  }

  // A run after an interrupted or killed one resumes the big file from what it kept.
  void expectResume(size_t held) {
    EXPECT_EQ(std::filesystem::file_size(partial()), held);
    pub_.clear();
    expectWhole(fetch(), bigSize() - static_cast<int64_t>(held) + kSmall);
    std::vector<test::LoggedRequest> log = pub_.log("/e2e/big.bin");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("Range"), format("bytes=%d-", held));
  }

  // Waits until done() holds, at most 30 s, looking every 50 ms.
  static bool waitUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  test::TempDir dir_;
  test::Publisher pub_{kPort};
  std::string big_;
};

}  // namespace quillmere
