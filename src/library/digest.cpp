#include "library/digest.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <openssl/evp.h>

#include "base/text.h"
#include "platform/confined_dir.h"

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

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ != nullptr && EVP_DigestInit_ex(ctx_, sha256Method(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

Sha256::Sha256(Sha256&& o) noexcept : ctx_(std::exchange(o.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& o) noexcept {
  std::swap(ctx_, o.ctx_);
  return *this;
}

Error Sha256::update(std::string_view bytes) {
  if (ctx_ == nullptr || EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    return digestFailed();
  }
  return {};
}

Result<std::string> Sha256::sum() const {
  if (ctx_ == nullptr) return digestFailed();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy.get(), ctx_) != 1 ||
      EVP_DigestFinal_ex(copy.get(), md, &len) != 1) {
    return digestFailed();
  }
  return toHex(md, len);
}

bool hashEqual(const Sha256& a, const Sha256& b) {
  Result<std::string> x = a.sum();
  Result<std::string> y = b.sum();
  return x.ok() && y.ok() && *x == *y;
}

Error hashPrefix(const Context& ctx, OpenFile& file, Sha256& hasher, int64_t n) {
  if (Error e = file.seekStart()) return e;
  if (n <= 0) return {};
  // Not value-initialised: zeroing 512 KiB would cost more than reading a small file.
  std::unique_ptr<char[]> buf(new char[kDigestBlock]);
  while (n > 0) {
    if (ctx.canceled()) return ctx.err();
    size_t m = static_cast<size_t>(std::min<int64_t>(n, kDigestBlock));
    size_t have = 0;
    while (have < m) {
      Result<size_t> got = file.read({buf.get() + have, m - have});
      if (!got.ok()) return got.error();
      if (*got == 0) return have == 0 ? Error::eof() : Error::unexpectedEof();
      have += *got;
    }
    if (Error e = hasher.update({buf.get(), m})) return e;
    n -= static_cast<int64_t>(m);
  }
  return {};
}

Result<std::string> digest(const Context& ctx, OpenFile& file, int64_t n) {
  Sha256 hasher;
  if (Error e = hashPrefix(ctx, file, hasher, n)) return e;
  return hasher.sum();
}

Error checkLocal(const Context& ctx, const ConfinedDir& library, const File& file) {
  // Catalog paths use "/", which the confined directory accepts on every system.
  Result<OpenFile> opened = library.openFile(file.Path, OpenMode::kRead);
  if (!opened.ok()) return opened.error();
  // Closed by its destructor on every path: a read-only file loses nothing on close.
  return checkOpened(ctx, *opened, file);
}

Error checkOpened(const Context& ctx, OpenFile& f, const File& file) {
  Result<EntryInfo> info = f.stat();
  if (!info.ok()) return info.error();
  if (!info->isRegular() || info->size != file.Size) {
    return Error::msg("unexpected size or file type");
  }
  Result<std::string> sum = digest(ctx, f, file.Size);
  if (!sum.ok()) return sum.error();
  if (*sum != file.SHA) return Error::msg("SHA-256 mismatch");
  return {};
}

}  // namespace quillmere
