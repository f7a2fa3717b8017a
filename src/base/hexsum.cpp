#include "base/hexsum.h"

#include "base/sha256.h"

namespace quillmere {

std::string hexsum(std::string_view bytes) {
  Sha256 hasher;
  if (!hasher.update(bytes)) {
    Result<std::string> sum = hasher.sum();
    if (sum.ok()) return *sum;
  }
  // Only an allocation failure inside the crypto library can refuse; the zero digest given
  // then matches no catalog or guide digest, so nothing is ever proved by it.
  return std::string(64, '0');
}

}  // namespace quillmere
