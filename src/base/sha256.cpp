#include "base/sha256.h"

#include <utility>

#include <openssl/evp.h>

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
}  // namespace

struct Sha256State::Impl {
  EVP_MD_CTX* ctx;
};

Sha256State::Sha256State() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, sha256Method(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  if (ctx != nullptr) impl_ = new Impl{ctx};
}

Sha256State::~Sha256State() {
  if (impl_ != nullptr) EVP_MD_CTX_free(impl_->ctx);
  delete impl_;
}

Sha256State::Sha256State(Sha256State&& o) noexcept : impl_(std::exchange(o.impl_, nullptr)) {}

Sha256State& Sha256State::operator=(Sha256State&& o) noexcept {
  std::swap(impl_, o.impl_);
  return *this;
}

bool Sha256State::update(std::string_view bytes) {
  return impl_ != nullptr && EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) == 1;
}

bool Sha256State::finish(Sha256Digest& out) const {
  if (impl_ == nullptr) return false;
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned int len = 0;
  bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, impl_->ctx) == 1 &&
            EVP_DigestFinal_ex(copy, out.data(), &len) == 1 && len == out.size();
  EVP_MD_CTX_free(copy);
  return ok;
}

bool sha256Of(std::string_view bytes, Sha256Digest& out) {
  unsigned int len = 0;
  return EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha256Method(), nullptr) == 1 &&
         len == out.size();
}

}  // namespace quillmere
