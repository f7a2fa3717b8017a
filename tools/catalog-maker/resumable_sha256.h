#pragma once
// A SHA-256 state that can be written down and taken up again, so that a measure interrupted
// after hundreds of gigabytes goes on from its last checkpoint in a later run. The project's
// Sha256 wraps libcrypto's EVP interface, whose state has no portable form; this one keeps
// libcrypto's low-level context, whose fields are the algorithm's own intermediate values (the
// eight chaining words, the bit count, the unfinished block), and hashes with the same
// processor-specific block function.

#include <optional>
#include <string>
#include <string_view>

#include <openssl/sha.h>

namespace quillmere {

class ResumableSha256 {
 public:
  ResumableSha256();

  void update(std::string_view bytes);
  // The digest text (64 lower-case hexadecimal digits) of every byte fed so far; the state
  // stays usable.
  std::string sum() const;
  // The state as text: the eight chaining words as 64 hexadecimal digits, then ":" and the
  // bytes of the unfinished block in hexadecimal. Together with the number of bytes fed, it is
  // all that restore needs.
  std::string save() const;
  // The state that save gave after bytes bytes; none when the text is not such a state.
  static std::optional<ResumableSha256> restore(std::string_view saved, int64_t bytes);

 private:
  SHA256_CTX ctx_;
};

}  // namespace quillmere
