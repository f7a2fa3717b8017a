#pragma once
// The system calls behind the console module of base: whole writes to the output streams,
// reads from standard input and the system's text for an errno value. They sit below base
// (they use nothing of it), so base keeps no system calls of its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere {

// Writes all of text to descriptor fd (1 and 2 are the standard streams) in one system write
// where the system allows, continuing after short counts. On Windows a console window receives
// the text as UTF-16, so UTF-8 shows correctly; a file or pipe receives the bytes unchanged.
// Failures are dropped: there is nowhere left to report them.
void consoleWrite(int fd, std::string_view text);

// Reads up to size bytes (size >= 8) from descriptor fd; on Windows a console's UTF-16 input
// arrives as UTF-8. Returns the count, 0 at the end of input, or -1 with reason set to the
// system's text as the system words it (base lower-cases its first letter). Interrupted reads
// are retried.
long consoleRead(int fd, char* buf, size_t size, std::string& reason);

// The system's description of an errno value as the system words it, or "errno <n>".
std::string errnoText(int errnum);

}  // namespace quillmere
