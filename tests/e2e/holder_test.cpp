// Another program holding the partial file as indexers and backup tools do on Windows
// (tests/windows/holder.cpp: reading, sharing reading and writing, not deletion), beside the
// built program's fetch run. Linux has no share modes, so these cases are Windows' own.

#include <future>

#include "e2e/fetch_program.h"

namespace quillmere {
namespace {

class HolderTest : public FetchProgramTest {
 protected:
  // The holder's run on path for the given seconds; it writes its answer to answer().
  test::ProgramRun holder(const std::string& path, int seconds) const {
    test::ProgramRun run;
    run.program = test::buildRoot() + "/e2e/" + test::programFile("holder");
    run.args = {path, std::to_string(seconds), answer()};
    return run;
  }
  std::string answer() const { return dir_.sub("answer.txt"); }
  int64_t partialSize() const {
    std::error_code ec;
    auto n = std::filesystem::file_size(partial(), ec);
    return ec ? -1 : static_cast<int64_t>(n);
  }
};

// One that comes while the run holds the file is turned away, so the finishing goes through.
TEST_F(HolderTest, OneThatComesDuringTheRunIsTurnedAway) {
  pub_.fault("/e2e/big.bin", "{\"stall_after\":1048576,\"stall\":3}");
  std::future<test::ProgramResult> run = std::async(std::launch::async, [this] { return fetch(); });
  EXPECT_TRUE(waitUntil([this] { return partialSize() >= 1048576; }));
  test::ProgramResult held = test::runProgram(holder(partial(), 8));
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(test::readFile(answer()), "refused 32");  // ERROR_SHARING_VIOLATION
  test::ProgramResult r = run.get();
  EXPECT_EQ(r.err, "");
  expectWhole(r, bigSize() + kSmall);
}

// One that held the partial file of an earlier run before this run opened it: the run resumes
// beside it and drops the partial name once the holder has let go.
TEST_F(HolderTest, OneThatWasThereFirstDelaysTheResumeButDoesNotStopIt) {
  const int64_t kept = 1048576;
  std::filesystem::create_directories(library("e2e"));
  test::writeFile(partial(), big_.substr(0, kept));
  pub_.fault("/e2e/big.bin", "{\"stall_after\":1000,\"stall\":3}");
  std::future<test::ProgramResult> holding =
      std::async(std::launch::async, [this] { return test::runProgram(holder(partial(), 2)); });
  EXPECT_TRUE(waitUntil([this] { return std::filesystem::exists(answer()); }));
  EXPECT_EQ(test::readFile(answer()), "held");
  test::ProgramResult r = fetch();
  EXPECT_EQ(holding.get().status, 0);
  EXPECT_EQ(r.err, "");
  expectWhole(r, bigSize() - kept + kSmall);
}

}  // namespace
}  // namespace quillmere
