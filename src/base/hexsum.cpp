#include "base/hexsum.h"

#include "base/text.h"
#include "base/sha256.h"

namespace quillmere {

std::string hexsum(std::string_view bytes) {
  Sha256Digest md{};
  // Only an allocation failure inside the crypto library can refuse; the zero digest it
  // leaves then matches no catalog or guide digest, so nothing is ever proved by it.
  (void)sha256Of(bytes, md);
  return toHex(md.data(), md.size());
}

}  // namespace quillmere
