/*
 * Gives the Linux wording: fixed advice about trust stores, and an error text that ends with the
 * given path.
 */
#include "e2e/tls_texts.h"

namespace quillmere::test {

const char kStoreAdvice[] =
    "Install the system's CA certificates, or set SSL_CERT_FILE to a PEM bundle of trusted "
    "authorities (a folder in SSL_CERT_DIR needs them under hashed names, as openssl rehash "
    "makes)";

std::string emptyStoreWords(const std::string& path) {
  return "error setting certificate file: " + path;
}

}  // namespace quillmere::test
