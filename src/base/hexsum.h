#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// The SHA-256 of bytes held in memory, as 64 lowercase hexadecimal digits.
std::string hexsum(std::string_view bytes);

}  // namespace quillmere
