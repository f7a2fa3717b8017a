#pragma once
// SHA-256 from libcrypto's EVP on both systems, which uses the processor's SHA instructions where
// it has them. (Windows' CNG would serve too, but Wine's CNG hashes in plain C at under 100 MB/s,
// which made the Windows build's fetch and verify several times slower there.)

#include <array>
#include <cstddef>
#include <string_view>

namespace quillmere {

using Sha256Digest = std::array<unsigned char, 32>;

// A running SHA-256 state. Owned; one thread at a time. A state whose creation failed (out
// of memory) stays unusable: update and finish then return false.
class Sha256State {
 public:
  Sha256State();
  ~Sha256State();
  Sha256State(Sha256State&& o) noexcept;
  Sha256State& operator=(Sha256State&& o) noexcept;
  Sha256State(const Sha256State&) = delete;
  Sha256State& operator=(const Sha256State&) = delete;

  bool update(std::string_view bytes);
  // The digest of every byte fed so far; the state stays usable for more.
  bool finish(Sha256Digest& out) const;

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

// The digest of bytes held in memory; false only when the library refuses (out of memory).
bool sha256Of(std::string_view bytes, Sha256Digest& out);

}  // namespace quillmere
