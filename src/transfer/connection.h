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

// Whether the TLS library can hold bytes received beyond a response where neither strayInput
// nor a watch on the kept socket sees them: curl's Schannel backend. It reads from the socket
// as much as its buffer takes and decrypts until it has what curl asked for, so bytes after a
// response (in the body's last TLS record, or in records of their own that came with it) wait
// in curl's buffers, and no query of curl or of Schannel shows them (Schannel keeps no data:
// what DecryptMessage leaves over is the caller's). The next response on that connection would
// start with them. So that build keeps no HTTP/1 connection for another request, at the cost
// of a TLS handshake per request to a publisher without HTTP/2.
bool tlsHidesStrayInput();

// After a finished request: the socket of the HTTP/1 connection it left in the connection
// cache for reuse, if it left one.
std::optional<std::intptr_t> keptConnection(CURL* easy);

// Whether a request's result (rc, a CURLcode) is the TLS library's way of saying that the
// publisher closed the connection: Schannel reports a close without close_notify (and, under
// Wine, one with it) as CURLE_RECV_ERROR with no text of its own, where OpenSSL reports the end
// of the stream. The caller then treats it as that end, so both builds judge a dropped
// connection and a body that ends with its connection alike.
bool closedByPeer(int rc, const char* errorText);

}  // namespace quillmere
