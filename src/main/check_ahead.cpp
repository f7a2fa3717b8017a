/*
 * Runs the catalog's rules beside the decoder, which publishes a count of finished collections
 * under the mutex. The thread checks each index below that count and sleeps when it catches up.
 * finish() lets it work through the rest, whereas the destructor makes it quit before the next
 * one.
 */
#include "main/check_ahead.h"

#include <utility>

#include "base/result.h"
#include "base/thread.h"

namespace quillmere {

CheckAhead::CheckAhead(const Group* groups, size_t expectedFiles)
    : groups_(groups), check_(expectedFiles) {
  Result<std::thread> started = startThread("the catalog check", [this] { run(); });
  if (started.ok()) thread_ = std::move(*started);
}

CheckAhead::~CheckAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    closed_ = stopped_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CheckAhead::decoded(size_t n) {
  {
    std::lock_guard lock(mu_);
    ready_ = n;
  }
  wake_.notify_one();
}

Error CheckAhead::finish() {
  if (!thread_.joinable()) {
    for (size_t i = 0; i < ready_; ++i) {
      if (Error e = check_.group(groups_[i], nullptr)) return e;
    }
    return {};
  }
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  wake_.notify_one();
  thread_.join();
  // Read without the lock, since the join has already ended the thread that writes it.
  return std::move(fault_);
}

void CheckAhead::run() {
  for (size_t next = 0;; ++next) {
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return ready_ > next || closed_; });
      if (stopped_ || ready_ <= next) return;
    }
    // Checked outside the lock, so decoded() does not wait for a check.
    if (Error e = check_.group(groups_[next], nullptr)) {
      fault_ = std::move(e);
      return;
    }
  }
}

}  // namespace quillmere
