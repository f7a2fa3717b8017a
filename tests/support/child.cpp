/*
 * Parks idle threads on one condition variable until the system refuses another, then wakes and
 * joins them, and reports whether a sanitizer is compiled in.
 */
#include "support/child.h"

#include <system_error>

namespace quillmere::test {

ThreadStarvation::ThreadStarvation() {
  for (int i = 0; i < 500 && !reached_; ++i) {
    try {
      idle_.emplace_back([this] {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return done_; });
      });
    } catch (const std::system_error&) {
      reached_ = true;
    }
  }
}

ThreadStarvation::~ThreadStarvation() {
  {
    // The flag changes under mu_, so a thread between testing done_ and going to sleep cannot miss
    // the wake-up.
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : idle_) t.join();
}

bool sanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace quillmere::test
