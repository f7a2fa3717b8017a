#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

namespace quillmere {

std::optional<uint64_t> systemRandom() {
  uint64_t value = 0;
  // Eight bytes come whole from the kernel's pool once it is ready; an interrupt before that
  // is retried. ENOSYS (a kernel before getrandom) means no source.
  for (;;) {
    ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    if (got < 0 && errno != EINTR) return std::nullopt;
  }
}

}  // namespace quillmere
