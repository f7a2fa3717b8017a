#pragma once
// The one SHA-256 wrapper: libcrypto's EVP on both systems, which uses the processor's SHA
// instructions where it has them. (Windows' CNG would serve too, but Wine's CNG hashes in plain
// C at under 100 MB/s, which made the Windows build's fetch and verify several times slower
// there.) hexsum (base/hexsum.h) and the file digests of library/digest.h are built on it.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace quillmere {

// A running SHA-256 state. Owned; one thread at a time. A state whose creation failed (out of
// memory) stays unusable: update and sum then give the error.
class Sha256 {
 public:
  Sha256();  // a fresh state
  ~Sha256();
  Sha256(Sha256&& o) noexcept;
  Sha256& operator=(Sha256&& o) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Feeds bytes. Error: "sha256: digest failed" when the library refuses (out of memory).
  Error update(std::string_view bytes);
  // The digest text (64 lowercase hexadecimal digits) of every byte fed so far; the state
  // stays usable. Same error as update.
  Result<std::string> sum() const;

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace quillmere
