/*
 * Exercises startThread both ways: a started thread runs its function and can be joined, and a
 * refused one yields an error text, provoked inside a child process.
 */
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/child.h"

namespace quillmere {
namespace {

TEST(StartThread, RunsTheFunctionOnAThreadOfItsOwn) {
  std::atomic<bool> ran{false};
  Result<std::thread> t = startThread("a test thread", [&] { ran = true; });
  ASSERT_TRUE(t.ok()) << t.error().text();
  // Joining before the check guarantees the write to ran has happened; destroying a still joinable
  // std::thread would terminate the process.
  t->join();
  EXPECT_TRUE(ran);
}

// A thread the system refuses (here: no room left for its stack) is an error value.
TEST(StartThread, ARefusedThreadIsAnErrorNotAnAbort) {
  if (test::sanitizedBuild()) GTEST_SKIP() << "the sanitizer's own mappings break the limit";
  if (!test::childrenCanBeLimited()) GTEST_SKIP() << "no child process can be limited here";
  // Each way out returns its own string, so a failed comparison below shows which step went wrong.
  std::string outcome = test::inChild([] {
    if (!test::limitAddressSpaceGrowth(2 << 20)) return std::string("no limit");
    test::ThreadStarvation starved;
    if (!starved.reached()) return std::string("threads never refused");
    Result<std::thread> t = startThread("a test thread", [] {});
    if (t.ok()) {
      t->join();
      return std::string("started");
    }
    return t.error().text();
  });
  EXPECT_EQ(outcome, "cannot start a test thread (resource temporarily unavailable)");
}

}  // namespace
}  // namespace quillmere
