#pragma once
// Cancellation. A Context is a shared handle: copies refer to the same state. Cancelling it
// (from any thread, any number of times) is seen at once by every wait in other threads and
// reaches every child made from it. A context must outlive the callbacks registered on it.

#include <chrono>
#include <functional>
#include <memory>

#include "base/error.h"

namespace quillmere {

class Context {
 public:
  // A new root context that only cancel() ends.
  Context();

  // A new context that this one's cancellation also cancels; cancelling the child leaves
  // the parent alone.
  Context child() const;

  void cancel() const;
  bool canceled() const;
  // The cancellation error ("context canceled") once cancelled, success before.
  Error err() const;

  // Waits for the duration; returns the cancellation error at once when cancelled before or
  // during the wait, success when the time has passed.
  Error sleepFor(std::chrono::nanoseconds d) const;

  // Runs fn (on the cancelling thread) when the context is cancelled, or at once when it
  // already is. The callback stays registered while the returned handle lives; destroying the
  // handle unregisters it and waits for a running call to finish.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    struct Slot;
    std::shared_ptr<Slot> slot_;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quillmere
