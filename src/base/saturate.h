#pragma once
// Sums and differences of byte counts that stop at the ends of the signed 64-bit range instead
// of wrapping: a total that wrapped negative would pass every "enough space" comparison.

#include <cstdint>
#include <limits>

namespace quillmere {

constexpr int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

constexpr int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return difference;
}

}  // namespace quillmere
