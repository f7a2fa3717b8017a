#include "platform/tls_pending.h"

namespace quillmere {

// curl speaks TLS through Schannel here; no OpenSSL connection exists.
bool opensslHasPending(void*) { return false; }

}  // namespace quillmere
