#include "e2e/tls_texts.h"
#include "support/system.h"

namespace quillmere::test {

const char kStoreAdvice[] =
    "Set SSL_CERT_FILE to a PEM bundle of trusted authorities, or unset it to use the Windows "
    "certificate store";

// Schannel, given a bundle, builds the chain against its authorities only: with none at all
// the chain falls short of a trusted root, as with another authority.
std::string emptyStoreWords(const std::string&) {
  return tlsRefusal(TlsRefusal::kUnknownIssuer, "127.0.0.1");
}

}  // namespace quillmere::test
