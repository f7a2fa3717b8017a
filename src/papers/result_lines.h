#pragma once
// The lines the search prints for a match.

#include <string>
#include <string_view>

namespace quillmere {

// "    " and the cleaned abstract with each invalid byte shown as U+FFFD, cut to 480 code
// points (then "\u2026"), and a line feed.
std::string abstractLine(std::string_view abstract);

}  // namespace quillmere
