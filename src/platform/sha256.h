#pragma once
// SHA-256 from the system's own cryptography: libcrypto's EVP on Linux, CNG (bcrypt) on
// Windows, both of which use the processor's SHA instructions where it has them.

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
