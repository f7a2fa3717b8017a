#pragma once
// Random bits from the operating system's own source.

#include <cstdint>
#include <optional>

namespace quillmere {

// 64 random bits from the system (Linux getrandom, Windows' preferred generator); nothing when
// the system has no such source (a Linux kernel before 3.17).
std::optional<uint64_t> systemRandom();

}  // namespace quillmere
