#include "platform/sha256.h"

#include <utility>
#include <vector>

#include <windows.h>
#include <bcrypt.h>

namespace quillmere {

namespace {

// The provider is opened once for the process and shared; CNG allows that from any thread.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE(nullptr);
    }
    return h;
  }();
  return alg;
}

// Bytes of the hash object each state owns, asked of the provider once.
DWORD objectSize() {
  static const DWORD size = [] {
    DWORD n = 0;
    ULONG got = 0;
    if (provider() == nullptr ||
        !BCRYPT_SUCCESS(::BCryptGetProperty(provider(), BCRYPT_OBJECT_LENGTH,
                                            reinterpret_cast<PUCHAR>(&n), sizeof n, &got, 0))) {
      return DWORD(0);
    }
    return n;
  }();
  return size;
}

}  // namespace

struct Sha256State::Impl {
  std::vector<UCHAR> object;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Impl() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

Sha256State::Sha256State() {
  if (objectSize() == 0) return;
  auto* impl = new Impl;
  impl->object.resize(objectSize());
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider(), &impl->hash, impl->object.data(),
                                         static_cast<ULONG>(impl->object.size()), nullptr, 0, 0))) {
    impl->hash = nullptr;
    delete impl;
    return;
  }
  impl_ = impl;
}

Sha256State::~Sha256State() { delete impl_; }

Sha256State::Sha256State(Sha256State&& o) noexcept : impl_(std::exchange(o.impl_, nullptr)) {}

Sha256State& Sha256State::operator=(Sha256State&& o) noexcept {
  std::swap(impl_, o.impl_);
  return *this;
}

bool Sha256State::update(std::string_view bytes) {
  if (impl_ == nullptr) return false;
  // BCryptHashData takes at most 4 GiB - 1 bytes per call.
  while (!bytes.empty()) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!BCRYPT_SUCCESS(::BCryptHashData(impl_->hash, data, n, 0))) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

bool Sha256State::finish(Sha256Digest& out) const {
  if (impl_ == nullptr) return false;
  // Finishing ends a CNG hash, so a duplicate is finished and the state goes on.
  std::vector<UCHAR> object(impl_->object.size());
  BCRYPT_HASH_HANDLE copy = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptDuplicateHash(impl_->hash, &copy, object.data(),
                                            static_cast<ULONG>(object.size()), 0))) {
    return false;
  }
  bool ok = BCRYPT_SUCCESS(::BCryptFinishHash(copy, out.data(), static_cast<ULONG>(out.size()), 0));
  ::BCryptDestroyHash(copy);
  return ok;
}

bool sha256Of(std::string_view bytes, Sha256Digest& out) {
  Sha256State state;
  return state.update(bytes) && state.finish(out);
}

}  // namespace quillmere
