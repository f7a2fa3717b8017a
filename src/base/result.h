#pragma once
// Result<T>: a value or a failure. Reading the value of a failed Result is a programming fault.

#include <cassert>
#include <optional>
#include <utility>

#include "base/error.h"

namespace quillmere {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) { assert(!error_.ok()); }  // NOLINT

  bool ok() const { return error_.ok(); }
  const Error& error() const { return error_; }

  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace quillmere
