#include "base/sha256.h"

#include <array>
#include <utility>

#include <openssl/evp.h>

#include "base/text.h"

namespace quillmere {

namespace {
// Fetched once: with OpenSSL 3 an init from EVP_sha256() looks the implementation up in the
// provider store every time, a cost that a verify over thousands of small files pays per file.
const EVP_MD* sha256Method() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

Error digestFailed() { return Error::msg("sha256: digest failed"); }
}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx;
};

Sha256::Sha256() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, sha256Method(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  if (ctx != nullptr) impl_ = new Impl{ctx};
}

Sha256::~Sha256() {
  if (impl_ != nullptr) EVP_MD_CTX_free(impl_->ctx);
  delete impl_;
}

Sha256::Sha256(Sha256&& o) noexcept : impl_(std::exchange(o.impl_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& o) noexcept {
  std::swap(impl_, o.impl_);
  return *this;
}

Error Sha256::update(std::string_view bytes) {
  if (impl_ == nullptr || EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) {
    return digestFailed();
  }
  return {};
}

Result<std::string> Sha256::sum() const {
  if (impl_ == nullptr) return digestFailed();
  std::array<unsigned char, 32> md{};
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned int len = 0;
  bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, impl_->ctx) == 1 &&
            EVP_DigestFinal_ex(copy, md.data(), &len) == 1 && len == md.size();
  EVP_MD_CTX_free(copy);
  if (!ok) return digestFailed();
  return toHex(md.data(), md.size());
}

}  // namespace quillmere
