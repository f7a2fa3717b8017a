#pragma once
// The Retry-After rule and the HTTP-date reader it needs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmere {

// The instant an HTTP-date names, in seconds since 1970-01-01 00:00:00 UTC. The three forms
// HTTP defines are tried in this order: the preferred fixed form ("Sun, 06 Nov 1994 08:49:37
// GMT"), the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT", two-digit years from 69
// being 19xx) and the asctime form ("Sun Nov  6 08:49:37 1994"). Day and month names match in
// any letter case; the day name is not checked against the date. nullopt when no form reads
// the whole text or the date does not exist.
std::optional<int64_t> parseHttpDate(std::string_view text);

// The wait a Retry-After value asks for: a decimal integer from 1 to 86400 is that many
// seconds; otherwise an HTTP-date gives the time from now until it, at most 86400 seconds.
// Anything else, and any date not after now, gives zero.
std::chrono::nanoseconds pauseFor(std::string_view text, std::chrono::system_clock::time_point now =
                                                             std::chrono::system_clock::now());

}  // namespace quillmere
