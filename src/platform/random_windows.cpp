/*
 * Asks the system's preferred generator directly, with no algorithm handle to open or close; a
 * failed status gives nothing, never the zeroed value.
 */
#include "platform/random.h"

// windows.h first: bcrypt.h needs its types.
#include <windows.h>
#include <bcrypt.h>

namespace quillmere {

std::optional<uint64_t> systemRandom() {
  uint64_t value = 0;
  NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) return std::nullopt;
  return value;
}

}  // namespace quillmere
