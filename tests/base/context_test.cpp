/*
 * Pins down how cancellation travels from a Context to its children, wakes sleepers and runs
 * registered callbacks, including callbacks that destroy a handle or arrive late.
 */
#include "base/context.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenButNotParents) {
  Context root;
  Context child = root.child();
  Context grandchild = child.child();
  Context sibling = root.child();
  child.cancel();
  EXPECT_TRUE(child.canceled());
  EXPECT_TRUE(grandchild.canceled());
  EXPECT_FALSE(root.canceled());
  EXPECT_FALSE(sibling.canceled());
  root.cancel();
  root.cancel();  // repeatable
  EXPECT_TRUE(sibling.canceled());
  EXPECT_EQ(root.err().text(), "context canceled");
  EXPECT_TRUE(isCanceled(root.err()));
  EXPECT_TRUE(root.child().canceled()) << "a child of a cancelled context starts cancelled";
}

// A child whose last handle goes away while its parent's cancellation reaches it (a worker's
// exchange ending as the fetch run is cancelled) must not hang the cancelling thread.
TEST(Context, ChildDroppedDuringItsParentsCancellation) {
  Context root;
  auto child = std::make_unique<Context>(root.child());
  // The callback runs on the thread inside root.cancel() and destroys the child being cancelled,
  // so a lock held across callbacks and needed by the child's destruction would deadlock here.
  Context::Registration dropLastHandle = child->onCancel([&] { child.reset(); });
  root.cancel();
  EXPECT_EQ(child, nullptr);
}

TEST(Context, SleepEndsEarlyOnCancelFromAnotherThread) {
  Context ctx;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Error e = ctx.sleepFor(10s);
  t.join();
  EXPECT_TRUE(isCanceled(e));
  // The 5 s bound lies far from both the 20 ms cancel and the full 10 s sleep, so a slow machine
  // still passes but an ignored cancel fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(Context().sleepFor(1ms).ok());
}

TEST(Context, CallbacksRunOnceAndStopWithTheirRegistration) {
  Context ctx;
  std::atomic<int> runs{0};
  {
    // This registration ends with its scope, before the cancel; if its callback still ran, runs
    // would be 101 instead of 1.
    auto gone = ctx.onCancel([&] { runs += 100; });
  }
  auto reg = ctx.onCancel([&] { ++runs; });
  ctx.cancel();
  ctx.cancel();
  EXPECT_EQ(runs.load(), 1);
  auto late = ctx.onCancel([&] { ++runs; });
  EXPECT_EQ(runs.load(), 2) << "registering on a cancelled context runs at once";
}

}  // namespace
}  // namespace quillmere
