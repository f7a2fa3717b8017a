// Schannel, given a bundle, builds the chain against its authorities only: another authority
// and none at all both leave the chain short of a trusted root.
#include "e2e/tls_texts.h"

namespace quillmere::test {

const char kStoreAdvice[] =
    "Set SSL_CERT_FILE to a PEM bundle of trusted authorities, or unset it to use the Windows "
    "certificate store";

std::string untrustedWords() {
  return "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN";
}

std::string emptyStoreWords(const std::string&) { return untrustedWords(); }

}  // namespace quillmere::test
