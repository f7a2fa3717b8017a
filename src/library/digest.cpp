#include "library/digest.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/confined_dir.h"

namespace quillmere {

bool hashEqual(const Sha256& a, const Sha256& b) {
  Result<std::string> x = a.sum();
  Result<std::string> y = b.sum();
  // Both ok tests come before the comparison, so a failed sum is never dereferenced and two
  // failures do not count as equal.
  return x.ok() && y.ok() && *x == *y;
}

Error hashPrefix(const Context& ctx, OpenFile& file, Sha256& hasher, int64_t n) {
  if (Error e = file.seekStart()) return e;
  if (n <= 0) return {};
  // Not value-initialised: zeroing 512 KiB would cost more than reading a small file.
  std::unique_ptr<char[]> buf(new char[kDigestBlock]);
  while (n > 0) {
    if (ctx.canceled()) return ctx.err();
    // The last block may be shorter: n = 600000 is read as 524288 and then 75712 bytes.
    size_t m = static_cast<size_t>(std::min<int64_t>(n, kDigestBlock));
    size_t have = 0;
    while (have < m) {
      Result<size_t> got = file.read({buf.get() + have, m - have});
      if (!got.ok()) return got.error();
      // With n = 600000, a file of 524288 bytes ends here with have == 0, one of 524289 bytes with
      // have == 1.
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
  // The size must match first because digest reads only the first file.Size bytes: a longer file
  // with the right beginning would otherwise pass.
  if (!info->isRegular() || info->size != file.Size) {
    return Error::msg("unexpected size or file type");
  }
  Result<std::string> sum = digest(ctx, f, file.Size);
  if (!sum.ok()) return sum.error();
  if (*sum != file.SHA) return Error::msg("SHA-256 mismatch");
  return {};
}

}  // namespace quillmere
