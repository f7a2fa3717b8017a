#pragma once
// What the program says of trust stores on this system: the advice after a store it cannot
// read, and the TLS library's words for a publisher that the store's authorities do not vouch
// for (OpenSSL on Linux, Schannel on Windows).

#include <string>

namespace quillmere::test {

extern const char kStoreAdvice[];

// For a store file holding another authority, and for an empty store file at path.
std::string untrustedWords();
std::string emptyStoreWords(const std::string& path);

}  // namespace quillmere::test
