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
// attempts, only the rest is asked for (Range: bytes=<held>-; a 206 answer must start there,
// a 200 answer starts the digest afresh). Otherwise, with cached, the request is conditional
// (If-None-Match, If-Modified-Since) and a 304 answer gives Measured::unchanged.
// Redirects are followed under the client's redirect rule. Runs on the calling thread;
// cancelling ctx ends it with the cancellation error.
// Errors: the URL parser's error; "only HTTPS publisher URLs are permitted"; kUntrusted
// followed by libcurl's reason in parentheses;
// "insecure or excessive redirects refused"; "transfer failed (<libcurl's reason>)"; the server
// error for any status but 200 and 304; "unexpected content encoding"; "published file size
// changed" when the body's length differs from Content-Length; "publisher sent a different
// byte range" for a resumed answer that does not continue where partial stopped; "cannot start the
// HTTPS client" when out of memory.
Result<Measured> measureUrl(const Context& ctx, Client& client, const std::string& url,
                            const Measured* cached, PartialMeasure& partial,
                            std::atomic<int64_t>& received);

// The start of the error for a publisher whose certificate the trust store does not vouch
// for; every address of that publisher would fail the same way, so retries cannot help.
inline constexpr char kUntrusted[] =
    "publisher's certificate is not trusted; SSL_CERT_FILE names the authority of a private one";
bool isUntrusted(const Error& e);

// Asks url for its last byte of a file of size bytes (Range: bytes=<size-1>-, reading one byte
// of the answer; a plain GET for an empty file). A 206 answer must say "bytes <size-1>-<n>/<total>"
// with total of at least size; a 416 answer with "bytes */<total>" tells a shorter file. Errors as
// measureUrl's, and "publisher ignores byte ranges" or "publisher sent a different byte range".
Result<Tail> tailUrl(const Context& ctx, Client& client, const std::string& url, int64_t size);

// Measures the file at path beneath tree (a local copy of a published file) in blocks of 1 MiB,
// counting bytes in received; with cached, a file of the recorded size and modification time is
// taken as unchanged (Measured::unchanged) without reading it. Errors: the file layer's error
// naming the path (a path error), the cancellation error.
Result<Measured> measureLocal(const Context& ctx, const ConfinedDir& tree, const std::string& path,
                              const Measured* cached, std::atomic<int64_t>& received);

}  // namespace quillmere
