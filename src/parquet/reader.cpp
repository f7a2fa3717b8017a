#include "parquet/reader.h"

#include <cstring>

namespace quillmere {

// Placeholder until the reader lands: every open fails, so callers can be written and linked.

Error MemorySource::readAt(int64_t offset, std::span<char> buf) {
  if (offset < 0 || static_cast<uint64_t>(offset) > bytes_.size() ||
      buf.size() > bytes_.size() - static_cast<size_t>(offset)) {
    return Error::unexpectedEof();
  }
  if (!buf.empty()) std::memcpy(buf.data(), bytes_.data() + offset, buf.size());
  return Error();
}

bool isOutOfMemory(const Error&) { return false; }

struct ParquetFile::State {
  FileMetaData meta;
};

ParquetFile::ParquetFile(std::unique_ptr<State> s) : state_(std::move(s)) {}
ParquetFile::ParquetFile(ParquetFile&&) noexcept = default;
ParquetFile& ParquetFile::operator=(ParquetFile&&) noexcept = default;
ParquetFile::~ParquetFile() = default;

Result<ParquetFile> ParquetFile::open(RandomAccess&) { return Error::msg("not a Parquet file"); }
int64_t ParquetFile::numRows() const { return state_->meta.numRows; }
const std::vector<RowGroup>& ParquetFile::rowGroups() const { return state_->meta.rowGroups; }
const FileMetaData& ParquetFile::metadata() const { return state_->meta; }

struct RowReader::State {};

RowReader::RowReader(std::unique_ptr<State> s) : state_(std::move(s)) {}
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;
RowReader::~RowReader() = default;

Result<RowReader> RowReader::open(const ParquetFile&, size_t, std::span<const ColumnRequest>) {
  return Error::msg("row readers are not supported yet");
}
ReadCount RowReader::read(size_t, ValueSink&) { return {0, Error::eof()}; }
Error RowReader::seek(int64_t) { return Error::msg("row readers are not supported yet"); }
int64_t RowReader::numRows() const { return 0; }
void RowReader::close() {}

}  // namespace quillmere
