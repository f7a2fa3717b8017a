#pragma once
// One HTTPS exchange with a publisher: ask for the bytes a partial file lacks, prove that the
// answer is exactly what was asked for, and stream the body into the partial file and its
// running digest.

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/records.h"
#include "base/result.h"

namespace quillmere {

class Client;
class OpenFile;
class Sha256;
struct progress;

// One attempt at the bytes [offset, entry.Size) of entry from source (its URL or a mirror).
// partial is the open partial file (append mode) holding offset bytes; digest covers exactly
// those bytes. Only entry.Size is used; only counters.network is touched (per read, as data
// arrives, refused bytes included). Runs on the calling thread; cancelling ctx aborts it.
//
// The request is a GET with exactly User-Agent, Accept-Encoding: identity and, when
// offset > 0, Range: bytes=<offset>-, repeated on every redirect that the client's rule
// follows. The response is tested in this order: Content-Encoding, then 200 (whole file; a
// resumed request answered by 200 must repeat the partial file's bytes first, which are
// digested and compared but not written) or 206 (exactly the range asked for), or any other
// status, which gives the server error.
//
// On success the partial file holds entry.Size bytes and the digest covers them. After any
// failure but a failed write the file and the digest still agree (both perhaps extended);
// the caller reads the file's size again. Errors:
// - the URL parser's error; "only HTTPS publisher URLs are permitted" (nothing is sent);
// - "transfer failed (%w)" around the cause when no response arrived (connection, TLS, "TLS
//   handshake timeout", "timeout awaiting response headers", a refused redirect,
//   cancellation), the client library's text kept as it wrote it;
// - "transfer failed (%w). Check the system clock and the address, or trust the publisher's
//   authority in the system's certificate store or with SSL_CERT_FILE set to a PEM bundle"
//   around the library's text when the publisher's certificate failed the check (unknown
//   authority, expired, another name, an unusable CA file): isUntrustedCertificate;
// - "unexpected content encoding", "published file size changed", "publisher sent a
//   different byte range", "partial size changed";
// - the server error (findServerError: code and the Retry-After wait) for any other status;
// - "saved partial file differs from the publisher. Move it aside to start over";
// - the cancellation error when no body data came for the idle time or ctx was cancelled;
// - "unexpected EOF" when the body ends early; a receive error's text otherwise;
// - the partial file's write error (a path error), after which the digest may lag the file;
// - "publisher sent unexpected extra data" when a body of unannounced length goes on, or
//   does not end cleanly, after entry.Size bytes.
Error stream(const Context& ctx, Client& client, std::string_view source, OpenFile& partial,
             Sha256& digest, int64_t offset, const File& entry, progress& counters);

}  // namespace quillmere
