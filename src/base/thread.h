#pragma once
// Starting a thread without an exception: the system may refuse one (a limit on memory or on
// processes), and that must end in an error value, not in std::terminate.

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/alloc_guard.h"
#include "base/error.h"
#include "base/format.h"
#include "base/result.h"

namespace quillmere {

// The error of a thread the system did not start: "cannot start %s (%s)" with what and the
// system's reason in lower case ("resource temporarily unavailable").
inline Error threadNotStarted(std::string_view what, int errnum) {
  return errorf("cannot start %s (%s)", what, errnoReason(errnum));
}

// Runs fn on a new thread, which the caller joins. what names the thread in the error, for
// example "the progress reporter". Error: threadNotStarted's.
template <typename Fn>
Result<std::thread> startThread(std::string_view what, Fn&& fn) {
  try {
    return guardAllocation(
        [&]() -> Result<std::thread> { return std::thread(std::forward<Fn>(fn)); },
        [what] { return threadNotStarted(what, ENOMEM); });
  } catch (const std::system_error& e) {
    return threadNotStarted(what, e.code().value());
  }
}

}  // namespace quillmere
