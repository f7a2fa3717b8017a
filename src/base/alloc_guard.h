#pragma once
// The one guard against an allocation that cannot be made, for the code that sizes buffers from
// what it reads (a damaged size that slipped past the checks) or that the system may refuse
// memory: neither may end the program.

#include <new>
#include <stdexcept>

namespace quillmere {

// Runs fn and returns its result; when it throws std::bad_alloc, or std::length_error (a size
// beyond what a container can hold), returns failed() instead, converted to fn's result type.
template <typename Fn, typename Failed>
auto guardAllocation(Fn&& fn, Failed&& failed) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return failed();
  } catch (const std::length_error&) {
    return failed();
  }
}

}  // namespace quillmere
