#pragma once
// The fetch run's counters and the reporter that prints them every few seconds.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/context.h"

namespace quillmere {

// Five counters, each read and updated only atomically (relaxed: no counter orders another),
// shared by the workers, the exchanges and the reporter without a lock. All start at zero.
struct progress {
  std::atomic<int64_t> network{0};    // bytes received from publishers, refused ones included
  std::atomic<int64_t> doneBytes{0};  // catalog bytes of files completed in this run
  std::atomic<int64_t> completed{0};  // files completed in this run
  std::atomic<int64_t> failed{0};     // files reported in a failure line
  std::atomic<int64_t> skipped{0};    // completed files the journal accepted without reading
};

// Prints "  %d/%d ready   %s complete   %s received   %s/s   %d failed\n" to standard output
// once per interval (the first line one interval after the start), with the received rate
// since the previous line truncated to whole bytes per second. Blocks until ctx is cancelled.
void report(const progress& counters, const Context& ctx, int64_t fileCount,
            std::chrono::milliseconds interval);

}  // namespace quillmere
