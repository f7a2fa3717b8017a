#pragma once
// What the program says of trust stores on this system, beyond the TLS library's refusals of a
// certificate (support/system.h, tlsRefusal): the advice after a store it cannot read, and the
// words for an empty store file (OpenSSL on Linux, Schannel on Windows).

#include <string>

namespace quillmere::test {

extern const char kStoreAdvice[];

std::string emptyStoreWords(const std::string& path);

}  // namespace quillmere::test
