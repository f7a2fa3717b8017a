#pragma once
// What a request leaves on its HTTP/1 connection. HTTP/1 has no framing between responses:
// bytes that arrive after a response's announced body would be read as the start of the next
// response on that connection. (On HTTP/2 other frames may come at any time, and its framing
// keeps responses apart, so these answer nothing there.)

#include <cstdint>
#include <optional>

#include "transfer/client.h"

namespace quillmere {

// During a request whose body is complete: bytes have arrived after it on its HTTP/1
// connection, decrypted and held by the TLS library or still on the socket.
bool strayInput(CURL* easy);

// After a finished request: the socket of the HTTP/1 connection it left in the connection
// cache for reuse, if it left one.
std::optional<std::intptr_t> keptConnection(CURL* easy);

}  // namespace quillmere
