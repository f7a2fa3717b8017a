// The low-level calls are deprecated in OpenSSL 3 in favour of EVP, which cannot give its state
// out; they remain in every build of libcrypto this tool links (not in one configured with
// no-deprecated, such as the Windows dependencies, for which the tool is not built).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "resumable_sha256.h"

#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmere {

namespace {

// The value of a lower-case hexadecimal digit, or -1 (save writes lower case only).
int hexDigit(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (isAsciiLower(c) && isAsciiHexDigit(c)) return c - 'a' + 10;
  return -1;
}

}  // namespace

ResumableSha256::ResumableSha256() { SHA256_Init(&ctx_); }

void ResumableSha256::update(std::string_view bytes) {
  SHA256_Update(&ctx_, bytes.data(), bytes.size());
}

std::string ResumableSha256::sum() const {
  SHA256_CTX copy = ctx_;
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256_Final(md, &copy);
  return toHex(md, sizeof md);
}

std::string ResumableSha256::save() const {
  std::string out;
  for (SHA_LONG word : ctx_.h) {
    for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(word >> shift) & 15];
  }
  out += ':';
  const auto* block = reinterpret_cast<const unsigned char*>(ctx_.data);
  return out + toHex(block, ctx_.num);
}

std::optional<ResumableSha256> ResumableSha256::restore(std::string_view saved, int64_t bytes) {
  const size_t pending = bytes < 0 ? 0 : static_cast<size_t>(bytes % SHA256_CBLOCK);
  if (bytes < 0 || saved.size() != 65 + 2 * pending || saved[64] != ':') return std::nullopt;
  for (size_t i = 0; i < saved.size(); ++i) {
    if (i != 64 && hexDigit(saved[i]) < 0) return std::nullopt;
  }
  ResumableSha256 s;
  for (size_t w = 0; w < 8; ++w) {
    SHA_LONG word = 0;
    for (size_t i = 0; i < 8; ++i)
      word = word << 4 | static_cast<SHA_LONG>(hexDigit(saved[w * 8 + i]));
    s.ctx_.h[w] = word;
  }
  const uint64_t bits = static_cast<uint64_t>(bytes) * 8;
  s.ctx_.Nl = static_cast<SHA_LONG>(bits & 0xffffffffu);
  s.ctx_.Nh = static_cast<SHA_LONG>(bits >> 32);
  auto* block = reinterpret_cast<unsigned char*>(s.ctx_.data);
  for (size_t i = 0; i < pending; ++i) {
    block[i] =
        static_cast<unsigned char>(hexDigit(saved[65 + 2 * i]) << 4 | hexDigit(saved[66 + 2 * i]));
  }
  s.ctx_.num = static_cast<unsigned>(pending);
  return s;
}

}  // namespace quillmere
