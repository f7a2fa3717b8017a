#pragma once
// Measuring one published file over the project's HTTPS client.

#include <string>

#include "base/result.h"
#include "maker.h"

namespace quillmere {

class Client;

// Streams url with a GET (User-Agent, Accept-Encoding: identity) through client, digesting
// the body as it arrives and keeping none of it, and returns its size and SHA-256.
// Redirects are followed under the client's redirect rule. Runs on the calling thread.
// Errors: the URL parser's error; "insecure or excessive redirects refused";
// "transfer failed (<libcurl's reason>)"; the server error for any status but 200;
// "unexpected content encoding"; "published file size changed" when the body's length
// differs from Content-Length; "cannot start the HTTPS client" when out of memory.
Result<Measured> measureUrl(Client& client, const std::string& url);

}  // namespace quillmere
