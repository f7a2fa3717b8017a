/*
 * Relies on SSL_pending, which counts bytes already decrypted and buffered, without reading the
 * socket.
 */
#include "platform/tls_pending.h"

#include <openssl/ssl.h>

namespace quillmere {

bool opensslHasPending(void* ssl) { return SSL_pending(static_cast<SSL*>(ssl)) > 0; }

}  // namespace quillmere
