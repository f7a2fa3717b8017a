#pragma once
// Measuring published files over the project's HTTPS client, and a local copy of the tree.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "maker.h"

namespace quillmere {

class Client;
class ConfinedDir;

// Streams url with a GET (User-Agent, Accept-Encoding: identity) through client into
// partial's digest, keeping none of the bytes, and returns the size, SHA-256, last byte and
// validators; received counts body bytes as they arrive. When partial holds bytes of earlier
// attempts, only the rest is asked for (Range: bytes=<held>-; a 206 answer must start there
// and tell the validators the held bytes came with, else partial starts afresh; a 200 answer
// starts it afresh). Otherwise, with cached, the request is conditional (If-None-Match,
// If-Modified-Since) and a 304 answer gives Measured::unchanged. After the body, a conditional
// request for the last byte must show the same validators (ETag, Last-Modified, size), else
// the bytes may be of two versions and partial starts afresh.
// Redirects are followed under the client's redirect rule. Runs on the calling thread;
// cancelling ctx ends it with the cancellation error.
// Errors: the URL parser's error; "only HTTPS publisher URLs are permitted"; kUntrusted
// followed by libcurl's reason in parentheses;
// "insecure or excessive redirects refused"; "transfer failed (<libcurl's reason>)"; the server
// error for any status but 200 and 304; "unexpected content encoding"; "published file size
// changed" when the body's length differs from Content-Length; "publisher sent a different
// byte range" for a resumed answer that does not continue where partial stopped; "the file
// changed since its first %d bytes were read: %s" and "the file changed while it was
// read: %s", saying how (changeBetween); "cannot start the HTTPS client" when out of
// memory; partial.checkpoint's error.
Result<Measured> measureUrl(const Context& ctx, Client& client, const std::string& url,
                            const Measured* cached, PartialMeasure& partial,
                            std::atomic<int64_t>& received);

// The start of the error for a publisher whose certificate the trust store does not vouch
// for; every address of that publisher would fail the same way, so retries cannot help.
inline constexpr char kUntrusted[] =
    "publisher's certificate is not trusted; SSL_CERT_FILE names the authority of a private one";
bool isUntrusted(const Error& e);

// Asks url for the byte at offset at (Range: bytes=<at>-, reading one byte of the answer). A
// 206 answer must say "bytes <at>-<n>/<total>" with total above at; a 416 answer with
// "bytes */<total>" tells a file too short for at; a 200 answer (the publisher ignores
// ranges) gives Tail::ranges false and its Content-Length, and its body is not read. Errors as
// measureUrl's, and "publisher sent a different byte range".
Result<Tail> probeUrl(const Context& ctx, Client& client, const std::string& url, int64_t at);

// Measures the file at path beneath tree (a local copy of a published file) in blocks of 1 MiB
// into partial, continuing the bytes it holds when its validators (size, modification and
// change times) are still those of the file, counting bytes in received; with cached, a file
// of the recorded size and times is taken as unchanged (Measured::unchanged) without reading
// it. A file whose size or times differ after the read from before it fails, and partial
// starts afresh. Errors: the file layer's error naming the path (a path error); "the file
// changed while it was read: %s"; partial.checkpoint's error; the
// cancellation error.
Result<Measured> measureLocal(const Context& ctx, const ConfinedDir& tree, const std::string& path,
                              const Measured* cached, PartialMeasure& partial,
                              std::atomic<int64_t>& received);

}  // namespace quillmere
