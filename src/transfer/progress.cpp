/*
 * Prints a status line per tick until the context is cancelled, loading the shared atomics without
 * a lock and deriving the rate from the growth in network bytes since the previous line.
 */
#include "transfer/progress.h"

#include "base/console.h"
#include "base/format.h"
#include "base/text.h"

namespace quillmere {

void report(const progress& counters, const Context& ctx, int64_t fileCount,
            std::chrono::milliseconds interval) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point previous = start;
  int64_t previousNetwork = 0;
  for (int64_t tick = 1;; ++tick) {
    // Each deadline counts from start, so a late line does not delay the later ones: with a 5 s
    // interval and a line finished at 5.2 s, the next sleep is 4.8 s. Cancellation returns without
    // a last line.
    if (ctx.sleepFor(start + tick * interval - Clock::now())) return;
    Clock::time_point now = Clock::now();
    // Read one by one: the line is not one consistent snapshot, and need not be.
    int64_t network = counters.network.load(std::memory_order_relaxed);
    int64_t completed = counters.completed.load(std::memory_order_relaxed);
    int64_t doneBytes = counters.doneBytes.load(std::memory_order_relaxed);
    int64_t failed = counters.failed.load(std::memory_order_relaxed);
    double seconds = std::chrono::duration<double>(now - previous).count();
    int64_t rate =
        seconds > 0 ? static_cast<int64_t>(static_cast<double>(network - previousNetwork) / seconds)
                    : 0;
    writeOut(format("  %d/%d ready   %s complete   %s received   %s/s   %d failed\n", completed,
                    fileCount, human(doneBytes), human(network), human(rate), failed));
    previous = now;
    previousNetwork = network;
  }
}

}  // namespace quillmere
