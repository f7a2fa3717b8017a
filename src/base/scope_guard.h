#pragma once
// A one-off undo on every way out of a scope (close a descriptor, join a thread, cancel a
// context), for a resource that does not deserve an owning type of its own.

#include <utility>

namespace quillmere {

// Calls the function once when the guard goes out of scope, unless dismiss() came first.
// Neither copied nor moved, so the undo can run only once and only where it was declared.
template <typename Fn>
class ScopeGuard {
 public:
  explicit ScopeGuard(Fn fn) : fn_(std::move(fn)) {}
  ~ScopeGuard() {
    if (active_) fn_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // The scope succeeded: the undo is no longer wanted.
  void dismiss() { active_ = false; }

 private:
  Fn fn_;
  bool active_ = true;
};

}  // namespace quillmere
