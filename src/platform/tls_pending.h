#pragma once
// Whether a TLS connection of the HTTP library holds decrypted bytes not yet read.

namespace quillmere {

// True when the OpenSSL connection ssl (an SSL*, as curl reports it for its OpenSSL backend)
// holds decrypted bytes that nobody has read. Builds whose TLS is not OpenSSL (Windows uses
// Schannel) never hold such a connection and answer false.
bool opensslHasPending(void* ssl);

}  // namespace quillmere
