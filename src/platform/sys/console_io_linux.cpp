/*
 * Reads and writes descriptors directly, without buffering, and retries calls that a signal
 * interrupts, so callers never see EINTR.
 */
#include "platform/sys/console_io.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace quillmere {

void consoleWrite(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A short count, say 4096 of 10000 bytes, leaves 5904 for the next round.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

long consoleRead(int fd, char* buf, size_t size, std::string& reason) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    reason = errnoText(errno);
    return -1;
  }
}

std::string errnoText(int errnum) {
  // strerrordesc_np: the locale-independent English text, unlike strerror.
  const char* desc = strerrordesc_np(errnum);
  // Null means glibc has no text for the number.
  return desc ? desc : "errno " + std::to_string(errnum);
}

}  // namespace quillmere
