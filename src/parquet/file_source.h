#pragma once
// FileSource: a RandomAccess over an open platform file of known size, for ParquetFile::open.

#include <cstdint>
#include <span>

#include "parquet/reader.h"
#include "platform/confined_dir.h"

namespace quillmere {

// Reads through file, which the caller owns and keeps open while the source is in use. size is
// the size the caller proved for the file (the catalog size); a file that turns out shorter
// gives "unexpected EOF".
class FileSource : public RandomAccess {
 public:
  FileSource(OpenFile& file, int64_t size) : file_(file), size_(size) {}
  int64_t size() const override { return size_; }
  Error readAt(int64_t offset, std::span<char> buf) override {
    while (!buf.empty()) {
      auto n = file_.readAt(offset, buf);
      if (!n.ok()) return n.error();
      if (*n == 0) return Error::unexpectedEof();
      offset += static_cast<int64_t>(*n);
      buf = buf.subspan(*n);
    }
    return Error();
  }

 private:
  OpenFile& file_;
  int64_t size_;
};

}  // namespace quillmere
