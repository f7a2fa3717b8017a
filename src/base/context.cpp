#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere {

struct Context::Registration::Slot {
  std::mutex mu;  // held while fn runs, so unregistering waits for a running call
  std::function<void()> fn;
  std::weak_ptr<Context::State> owner;
  std::atomic<std::thread::id> runner{};  // the thread running fn, if any

  void run() {
    std::lock_guard lock(mu);
    runner.store(std::this_thread::get_id());
    if (fn) fn();
    runner.store(std::thread::id());
  }
};

struct Context::State {
  std::atomic<bool> done{false};
  std::mutex mu;
  std::condition_variable cv;
  std::list<std::shared_ptr<Registration::Slot>> slots;
  std::shared_ptr<Registration> parentLink;  // a child's callback on its parent
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::child() const {
  Context c;
  std::weak_ptr<State> weak = c.state_;
  c.state_->parentLink = std::make_shared<Registration>(onCancel([weak] {
    if (auto s = weak.lock()) Context(s).cancel();
  }));
  return c;
}

void Context::cancel() const {
  std::vector<std::shared_ptr<Registration::Slot>> run;
  {
    std::lock_guard lock(state_->mu);
    if (state_->done.exchange(true)) return;
    run.assign(state_->slots.begin(), state_->slots.end());
  }
  state_->cv.notify_all();
  for (auto& slot : run) slot->run();
}

bool Context::canceled() const { return state_->done.load(std::memory_order_acquire); }

Error Context::err() const { return canceled() ? Error::canceled() : Error(); }

Error Context::sleepFor(std::chrono::nanoseconds d) const {
  std::unique_lock lock(state_->mu);
  auto until = std::chrono::steady_clock::now() + d;
  state_->cv.wait_until(lock, until, [&] { return state_->done.load(); });
  return err();
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  Registration reg;
  reg.slot_ = std::make_shared<Registration::Slot>();
  reg.slot_->owner = state_;
  bool already;
  {
    std::lock_guard lock(state_->mu);
    already = state_->done.load();
    reg.slot_->fn = std::move(fn);
    if (!already) state_->slots.push_back(reg.slot_);
  }
  if (already) reg.slot_->run();
  return reg;
}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Registration gone(std::move(*this));
    slot_ = std::move(other.slot_);
  }
  return *this;
}

Context::Registration::~Registration() {
  if (!slot_) return;
  if (auto owner = slot_->owner.lock()) {
    std::lock_guard lock(owner->mu);
    owner->slots.remove(slot_);
  }
  // Unregistered from inside its own callback (a child's last handle dropped while its
  // parent's cancellation reaches it): waiting for the running call would wait for this very
  // thread. The running call holds the slot until it returns, and nothing calls it again.
  if (slot_->runner.load() == std::this_thread::get_id()) return;
  std::lock_guard lock(slot_->mu);
  slot_->fn = nullptr;
}

}  // namespace quillmere
