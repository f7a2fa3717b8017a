// The fetch run in a real process that is interrupted (SIGINT) or killed (SIGKILL) in the
// middle of a transfer, then run again.

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/hexsum.h"
#include "support/publisher.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quillmere {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = std::string(3 << 20, '\0');
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<char>(i * 7 + i / 4093);
    pub_.serve("/col/big.bin", bytes_);
    test::writeFile(tmp_.sub("list"), format("col/big.bin %d %s %s\n", bytes_.size(), hexsum(bytes_),
                                              pub_.url("/col/big.bin")));
  }

  // Starts the runner with its output going to files; returns its process id.
  pid_t start() {
    const char* build = std::getenv("QUILLMERE_BUILD");
    std::string runner = std::string(build ? build : ".") + "/tests/transfer/fetch_runner";
    std::string out = tmp_.sub("out"), err = tmp_.sub("err"), list = tmp_.sub("list");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {runner.c_str(), dest_.c_str(), "1", list.c_str(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, runner.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Waits (at most 10 s) until the partial file holds at least n bytes.
  void awaitPartial(size_t n) {
    std::string part = dest_ + "/Library/col/big.bin.part";
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      if (fs::file_size(part, ec) >= n && !ec) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the partial file did not grow";
  }

  int wait(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  }

  // A second run with a well-behaved publisher resumes from what the first one kept.
  void expectResumeFrom(size_t held) {
    pub_.clear();
    int status = wait(start());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readFile(tmp_.sub("err"));
    EXPECT_EQ(test::readFile(dest_ + "/Library/col/big.bin"), bytes_);
    EXPECT_FALSE(fs::exists(dest_ + "/Library/col/big.bin.part"));
    std::vector<test::LoggedRequest> log = pub_.log("/col/big.bin");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("Range"), format("bytes=%d-", held));
  }

  test::TempDir tmp_;
  std::string dest_ = tmp_.path();
  test::Publisher pub_;
  std::string bytes_;
};

TEST_F(InterruptTest, InterruptPausesAndTheNextRunResumes) {
  pub_.fault("/col/big.bin", "{\"stall_after\":1048576,\"stall\":20}");
  pid_t pid = start();
  awaitPartial(1048576);
  ::kill(pid, SIGINT);
  int status = wait(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(test::readFile(tmp_.sub("err")), "\nQuillmere: paused. Run the same command again to resume\n");
  std::string out = test::readFile(tmp_.sub("out"));
  EXPECT_NE(out.find("\n0 of 1 ready. 0 reused from the verification log. 1.05 MB received.\n"), std::string::npos)
      << out;
  expectResumeFrom(1048576);
}

// A killed run leaves no lock behind and loses none of the bytes it wrote.
TEST_F(InterruptTest, KilledRunIsResumedByTheNextRun) {
  pub_.fault("/col/big.bin", "{\"stall_after\":2000000,\"stall\":20}");
  pid_t pid = start();
  awaitPartial(2000000);
  ::kill(pid, SIGKILL);
  int status = wait(pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(fs::file_size(dest_ + "/Library/col/big.bin.part"), 2000000u);
  expectResumeFrom(2000000);
}

}  // namespace
}  // namespace quillmere
