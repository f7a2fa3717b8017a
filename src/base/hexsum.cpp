#include "base/hexsum.h"

#include <openssl/evp.h>

#include "base/text.h"

namespace quillmere {

std::string hexsum(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return toHex(md, len);
}

}  // namespace quillmere
