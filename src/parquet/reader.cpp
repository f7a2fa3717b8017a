/*
 * Opens a Parquet file through its trailer and footer, then hands out chosen flat columns of one
 * row group in batches. ParquetFile::open keeps the parsed footer; RowReader::open matches
 * requests against it and builds one ColumnReader per request, which read and seek move forward
 * together. A row reader holds plain pointers to the source and to the file's buffer pool, so both
 * must stay until it is closed or destroyed. After a failed read the columns may stand at
 * different rows, so the error is kept until a seek starts them over.
 */
#include "parquet/reader.h"

#include <cstring>
#include <utility>

#include "base/alloc_guard.h"
#include "base/format.h"
#include "parquet/codec.h"
#include "parquet/column_reader.h"

namespace quillmere {

namespace {

constexpr std::string_view kMagic = "PAR1";
constexpr std::string_view kEncryptedMagic = "PARE";
constexpr int64_t kTrailerSize = 8;  // footer length and magic
constexpr const char* kNotParquet = "not a Parquet file";
constexpr const char* kEncrypted = "encrypted Parquet files are not supported";
constexpr const char* kFooterReadFailed = "reading the file footer failed (%w)";
constexpr const char* kReaderClosed = "row reader is closed";
Error outOfMemory() {
  return Error::ofKind(ErrorKind::kOutOfMemory, "not enough memory to decode the Parquet data");
}

// An allocation that cannot be made becomes the out-of-memory error.
template <typename Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  return guardAllocation(std::forward<Fn>(fn), outOfMemory);
}

// A top-level field of the schema.
struct TopColumn {
  std::string name;
  size_t element = 0;  // index in the schema list
  size_t leaf = 0;     // index of its first leaf column (its column chunk when flat)
  bool isGroup = false;
};

// Walks the depth-first list one whole subtree at a time. For leaf a, group b of leaves x and y,
// then leaf c, the results are element 1 with leaf 0, element 2 with leaf 1, and element 5 with
// leaf 3.
std::vector<TopColumn> topColumns(const std::vector<SchemaElement>& schema) {
  std::vector<TopColumn> out;
  size_t leaf = 0;
  // parseFileMetaData has proved the tree, so a subtree's extent follows from its counts.
  size_t i = 1;
  while (i < schema.size()) {
    TopColumn c{schema[i].name, i, leaf, schema[i].numChildren > 0};
    int64_t open = 1;
    while (open > 0 && i < schema.size()) {
      // open counts the elements still owed to this subtree: each one settles itself and adds its
      // children, so a top-level leaf ends it at once.
      open += schema[i].numChildren - 1;
      if (schema[i].numChildren == 0) ++leaf;
      ++i;
    }
    out.push_back(std::move(c));
  }
  return out;
}

const char* valueTypeName(ValueType t) { return t == ValueType::kInt32 ? "INT32" : "BYTE_ARRAY"; }

// A kInt32 request also accepts an INT64 column.
bool typeFits(int32_t physical, ValueType want) {
  auto p = static_cast<PhysicalType>(physical);
  if (want == ValueType::kBytes) return p == PhysicalType::kByteArray;
  return p == PhysicalType::kInt32 || p == PhysicalType::kInt64;
}

}  // namespace

// Reads the whole of buf or nothing. The offset is checked first so that the subtraction cannot
// wrap: with 10 bytes held, offset 8 leaves 2, and a request for 3 gives the end-of-file error.
Error MemorySource::readAt(int64_t offset, std::span<char> buf) {
  if (offset < 0 || static_cast<uint64_t>(offset) > bytes_.size() ||
      buf.size() > bytes_.size() - static_cast<size_t>(offset)) {
    return Error::unexpectedEof();
  }
  // memcpy must not be given a null pointer even for zero bytes, and an empty span may hold one.
  if (!buf.empty()) std::memcpy(buf.data(), bytes_.data() + offset, buf.size());
  return Error();
}

struct ParquetFile::State {
  RandomAccess* source = nullptr;
  int64_t dataEnd = 0;  // where the footer starts
  FileMetaData meta;
  std::vector<TopColumn> columns;
  BufferPool buffers;  // of the row readers that have finished
};

ParquetFile::ParquetFile(std::unique_ptr<State> s) : state_(std::move(s)) {}
ParquetFile::ParquetFile(ParquetFile&&) noexcept = default;
ParquetFile& ParquetFile::operator=(ParquetFile&&) noexcept = default;
ParquetFile::~ParquetFile() = default;

Result<ParquetFile> ParquetFile::open(RandomAccess& source) {
  return guarded([&]() -> Result<ParquetFile> {
    int64_t size = source.size();
    if (size < static_cast<int64_t>(kMagic.size()) + kTrailerSize) {
      return Error::msg(kNotParquet);
    }
    char head[4];
    char tail[8];
    if (Error e = source.readAt(0, head)) return Error::wrap(kFooterReadFailed, e);
    if (Error e = source.readAt(size - kTrailerSize, tail)) {
      return Error::wrap(kFooterReadFailed, e);
    }
    std::string_view magic(tail + 4, 4);
    // Tested before the plain magic, or such a file would be reported as not being Parquet.
    if (magic == kEncryptedMagic) return Error::msg(kEncrypted);
    if (magic != kMagic || std::string_view(head, 4) != kMagic) {
      return Error::msg(kNotParquet);
    }
    uint32_t footerLen = 0;
    std::memcpy(&footerLen, tail, 4);
    // Computed in 64 bits, so a length beyond the file goes negative instead of wrapping: a size
    // of 100 and a length of 200 give -108. The check that follows also caps the footer's
    // allocation at the file's size.
    int64_t footerStart = size - kTrailerSize - footerLen;
    if (footerStart < static_cast<int64_t>(kMagic.size())) {
      return errorf("file footer length %d does not fit in the file", footerLen);
    }
    std::string footer(footerLen, '\0');
    if (Error e = source.readAt(footerStart, footer)) {
      return Error::wrap(kFooterReadFailed, e);
    }
    auto meta = parseFileMetaData(footer);
    if (!meta.ok()) return meta.error();
    if (meta->encrypted) return Error::msg(kEncrypted);
    auto state = std::make_unique<State>();
    state->source = &source;
    state->dataEnd = footerStart;
    state->meta = std::move(meta).value();
    state->columns = topColumns(state->meta.schema);
    return ParquetFile(std::move(state));
  });
}

int64_t ParquetFile::numRows() const { return state_->meta.numRows; }
const std::vector<RowGroup>& ParquetFile::rowGroups() const { return state_->meta.rowGroups; }
const FileMetaData& ParquetFile::metadata() const { return state_->meta; }

struct RowReader::State {
  int64_t numRows = 0;
  int64_t row = 0;  // next row to hand out
  RandomAccess* source = nullptr;
  BufferPool* pool = nullptr;  // the file's
  std::vector<ColumnPlan> plans;
  std::vector<ColumnReader> columns;
  Error failed;  // once a read fails, the columns are out of step and every call gives this
  bool closed = false;

  // Also runs when RowReader::open fails halfway, returning the buffers that the earlier columns
  // took.
  ~State() { releaseColumns(); }
  // Ends the column readers, their buffers going back to the file.
  void releaseColumns() {
    for (ColumnReader& c : columns) pool->give(c.releaseBuffers());
    columns.clear();
  }
};

RowReader::RowReader(std::unique_ptr<State> s) : state_(std::move(s)) {}
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;
RowReader::~RowReader() = default;

Result<RowReader> RowReader::open(const ParquetFile& file, size_t rowGroup,
                                  std::span<const ColumnRequest> columns) {
  return guarded([&]() -> Result<RowReader> {
    const ParquetFile::State& f = *file.state_;
    if (rowGroup >= f.meta.rowGroups.size()) return errorf("row group %d out of range", rowGroup);
    const RowGroup& group = f.meta.rowGroups[rowGroup];
    auto state = std::make_unique<State>();
    state->numRows = group.numRows;
    state->source = f.source;
    state->pool = &file.state_->buffers;
    for (const ColumnRequest& req : columns) {
      const TopColumn* top = nullptr;
      for (const TopColumn& c : f.columns) {
        if (c.name == req.name) {
          top = &c;
          break;
        }
      }
      if (top == nullptr) return errorf("column %q not found", req.name);
      const SchemaElement& el = f.meta.schema[top->element];
      // An absent repetition counts as 0, required, so maxDef becomes 0.
      auto repetition = static_cast<Repetition>(el.repetition.value_or(0));
      if (top->isGroup || repetition == Repetition::kRepeated) {
        return errorf("column %q is nested", req.name);
      }
      // type may be dereferenced only after groups are refused above: countLeaves proves a type
      // for leaves alone.
      if (!typeFits(*el.type, req.type)) {
        return errorf("column %q has type %s, not %s", req.name, physicalTypeName(*el.type),
                      valueTypeName(req.type));
      }
      const ColumnChunk& chunk = group.columns[top->leaf];
      if (!chunk.hasMetaData || !chunk.filePath.empty()) {
        return errorf("column %q has no readable column chunk in row group %d", req.name, rowGroup);
      }
      // Chunks are found by position, so this catches a footer whose chunks are not in schema
      // order.
      if (chunk.path.size() != 1 || chunk.path[0] != req.name || chunk.type != *el.type) {
        return errorf("file footer column chunk of %q does not match the schema", req.name);
      }
      if (!isSupportedCodec(chunk.codec)) {
        return errorf("column %q uses an unsupported compression codec %s", req.name,
                      codecName(chunk.codec));
      }
      // A flat column has one entry per row, with nulls counted, so the two numbers must agree.
      if (chunk.numValues != group.numRows) {
        return errorf("file footer column chunk of %q counts %d values for %d rows", req.name,
                      chunk.numValues, group.numRows);
      }
      // The chunk starts at its dictionary page when it has one; writers that have none leave
      // the offset out or set it to 0.
      int64_t start = chunk.dataPageOffset;
      if (chunk.dictionaryPageOffset && *chunk.dictionaryPageOffset > 0 &&
          *chunk.dictionaryPageOffset < start) {
        start = *chunk.dictionaryPageOffset;
      }
      // start is bounded before dataEnd - start is taken, which then cannot go negative. The data
      // page must begin inside the chunk: with start 4 and size 100, a data page at 104 is
      // refused. The floor of 1 lets a chunk of size 0 pass when its data page offset equals
      // start.
      if (start < static_cast<int64_t>(kMagic.size()) || chunk.totalCompressedSize < 0 ||
          start > f.dataEnd || chunk.totalCompressedSize > f.dataEnd - start ||
          chunk.dataPageOffset - start >= std::max<int64_t>(chunk.totalCompressedSize, 1)) {
        return errorf("file footer column chunk of %q lies outside the file's data", req.name);
      }
      ColumnPlan plan;
      plan.name = req.name;
      plan.physicalType = chunk.type;
      plan.codec = chunk.codec;
      plan.maxDef = repetition == Repetition::kOptional ? 1 : 0;
      plan.start = start;
      plan.end = start + chunk.totalCompressedSize;
      plan.numRows = group.numRows;
      plan.want = req.type;
      // This copy stays behind for seek, which rebuilds columns[c] from plans[c]; the two lists
      // must keep the same order.
      state->plans.push_back(plan);
      state->columns.emplace_back(*f.source, std::move(plan), state->pool->take());
    }
    return RowReader(std::move(state));
  });
}

ReadCount RowReader::read(size_t maxRows, ValueSink& sink) {
  State& s = *state_;
  if (s.closed) return {0, Error::msg(kReaderClosed)};
  if (s.failed) return {0, s.failed};
  ReadCount result;
  result.error = guarded([&]() -> Error {
    auto n =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(maxRows), s.numRows - s.row));
    // The batch ends where the first of its columns' pages ends, so that no column moves to
    // its next page (over the buffer the views of this batch point into) during the read.
    for (size_t c = 0; c < s.columns.size() && n > 0; ++c) {
      size_t rows = 0;
      if (Error e = s.columns[c].ready(rows)) {
        s.failed = e;
        return e;
      }
      // Asked for 1000 rows with columns ready for 600 and 250, the batch is 250 rows for every
      // column.
      n = std::min(n, rows);
    }
    size_t complete = n;
    Error err;
    for (size_t c = 0; c < s.columns.size() && !err; ++c) {
      complete = std::min(complete, s.columns[c].read(n, &sink, c, 0, err));
    }
    if (err) {
      s.failed = err;
      result.count = complete;
      return err;
    }
    result.count = n;
    s.row += static_cast<int64_t>(n);
    // The end comes together with the last rows, so count can be above 0 here. It is not stored in
    // failed.
    if (s.row == s.numRows) return Error::eof();
    return Error();
  });
  // Running out of memory leaves the lambda before it can set failed, possibly with some columns
  // already moved on.
  if (isOutOfMemory(result.error)) s.failed = result.error;
  return result;
}

Error RowReader::seek(int64_t row) {
  State& s = *state_;
  if (s.closed) return Error::msg(kReaderClosed);
  // row may equal numRows: the next read then gives no rows and the end.
  if (row < 0 || row > s.numRows) {
    return errorf("row %d is past the end of the row group (%d rows)", row, s.numRows);
  }
  return guarded([&]() -> Error {
    // From row 500, a seek to 700 skips 200 rows from where the columns stand, while a seek to 200
    // starts over and skips 200 from row 0.
    if (s.failed || row < s.row) {
      // Start the columns over (pages are read forward only), each keeping its buffers. The
      // plans are copied first, so that nothing is left half done if memory runs out.
      std::vector<ColumnPlan> plans = s.plans;
      for (size_t c = 0; c < s.columns.size(); ++c) {
        s.columns[c] = ColumnReader(*s.source, std::move(plans[c]), s.columns[c].releaseBuffers());
      }
      // Must precede the skips, which are counted from s.row.
      s.row = 0;
      s.failed = Error();
    }
    for (ColumnReader& c : s.columns) {
      if (Error e = c.skip(row - s.row)) {
        s.failed = e;
        return e;
      }
    }
    s.row = row;
    return Error();
  });
}

int64_t RowReader::numRows() const { return state_->numRows; }

void RowReader::close() {
  if (!state_) return;
  state_->closed = true;
  // Empties columns, so a second close or the destructor finds nothing to return. Views from
  // earlier batches must not be used after this, since their buffers go back to the pool.
  state_->releaseColumns();
}

}  // namespace quillmere
