#pragma once
// Running a piece of a test in a child process, for faults that would harm the test process
// itself (limits on its memory).

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::test {

// False where the system cannot run a body in a copy of this process under a limit of its own
// (Windows: no fork); the tests that need one skip there.
bool childrenCanBeLimited();

// Runs body in a forked child and returns the text it returned, or "child ended with status
// %d" / "child killed by signal %d" when it did not return.
std::string inChild(const std::function<std::string()>& body);

// Lets this process's address space grow by at most bytes more (RLIMIT_AS), so that a new
// thread's stack (8 MiB by default) cannot be mapped. For a child of inChild only. False when
// the limit cannot be set.
bool limitAddressSpaceGrowth(size_t bytes);

// Idle threads started until the system refuses one (after limitAddressSpaceGrowth), so that
// the next thread start fails: they hold the stacks the C library keeps for reuse, which would
// otherwise start a thread without asking the system. They end when this goes.
class ThreadStarvation {
 public:
  ThreadStarvation();
  ~ThreadStarvation();
  ThreadStarvation(const ThreadStarvation&) = delete;
  ThreadStarvation& operator=(const ThreadStarvation&) = delete;
  // A thread was refused (within a few hundred tries).
  bool reached() const { return reached_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mu_
  bool reached_ = false;
  std::vector<std::thread> idle_;
};

// True in builds whose sanitizers reserve address space of their own, where such a limit
// breaks the sanitizer before the code under test.
bool sanitizedBuild();

}  // namespace quillmere::test
