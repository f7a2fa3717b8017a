#pragma once
// The Parquet file reader: open a file over a random-access source, read its footer, and read the
// rows of one row group into caller records by column name.
//
// Supported: top-level columns (one-element schema paths), required or optional, of physical
// type BYTE_ARRAY (read as bytes into std::string) or INT32 (INT64 accepted where each value fits
// in 32 bits); dictionary pages, data pages v1 and v2; encodings PLAIN, PLAIN_DICTIONARY,
// RLE_DICTIONARY, DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY; codecs
// UNCOMPRESSED, SNAPPY, GZIP, ZSTD, LZ4_RAW, LZ4 (Hadoop framing or raw), BROTLI. Other columns
// of the file, nested or not, are never read. The page index and bloom filters are never read.
// Encrypted footers are refused.
//
// Errors are plain messages naming the broken structure ("page header", "dictionary page", ...);
// a read from the source that fails is returned as the source gave it (wrapped). An allocation
// that cannot be made (typically a damaged file or too little RAM) becomes an error of kind
// kOutOfMemory, "not enough memory to decode the Parquet data". Nothing is thrown.
// A ParquetFile and its readers are used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "parquet/metadata.h"

namespace quillmere {

// A readable byte source of fixed, known size (an open file, a buffer in memory).
class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  // Total size in bytes; fixed while the source is in use.
  virtual int64_t size() const = 0;
  // Fills all of buf from offset, or fails; a source shorter than offset + buf.size() gives
  // an error (unexpected EOF). The reader only asks for ranges inside [0, size()).
  virtual Error readAt(int64_t offset, std::span<char> buf) = 0;
};

// A source over bytes held in memory; the bytes must outlive it.
class MemorySource : public RandomAccess {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  Error readAt(int64_t offset, std::span<char> buf) override;

 private:
  std::string_view bytes_;
};

// How many records a read filled, and its error value: empty while more rows may follow,
// end of file (isEof) once the row group has no more rows (possibly together with the last
// records), or a failure after the `count` complete records that were read before it.
struct ReadCount {
  size_t count = 0;
  Error error;
};

class RowReader;

// An open Parquet file: its footer metadata, and row readers over its row groups.
class ParquetFile {
 public:
  // Reads and checks the footer. The source must outlive the ParquetFile and every reader made
  // from it. Errors: "not a Parquet file" (no "PAR1" magic at both ends or too short),
  // "encrypted Parquet files are not supported", "file footer ..." for a damaged footer.
  static Result<ParquetFile> open(RandomAccess& source);

  ParquetFile(ParquetFile&&) noexcept;
  ParquetFile& operator=(ParquetFile&&) noexcept;
  ~ParquetFile();

  // The footer's total row count.
  int64_t numRows() const;
  // The row groups in footer order, each with its row count and column chunks (path_in_schema
  // and statistics min_value/max_value; the deprecated min/max are never used).
  const std::vector<RowGroup>& rowGroups() const;
  const FileMetaData& metadata() const;

 private:
  friend class RowReader;
  struct State;
  explicit ParquetFile(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

// The value type a record field takes from its column.
enum class ValueType {
  kBytes,  // BYTE_ARRAY (text or binary) into std::string
  kInt32,  // INT32, or INT64 whose every read value fits in int32_t
};

// One requested column of a row reader.
struct ColumnRequest {
  std::string name;  // a top-level column name
  ValueType type = ValueType::kBytes;
};

// Receives the values of one batch. row is the position in the batch (0-based), column the
// index in the request list. A null value (optional column) calls neither: the field keeps
// the value it was reset to (empty string, 0). Views point into the reader's decoded pages
// and stay valid until the reader's next read, seek or close.
class ValueSink {
 public:
  virtual ~ValueSink() = default;
  virtual void bytes(size_t row, size_t column, std::string_view value) = 0;
  virtual void int32(size_t row, size_t column, int32_t value) = 0;
  // The values of n rows from row in a row, none of them null; the same as calling bytes for
  // each, which a sink may do faster.
  virtual void bytesRun(size_t row, size_t column, const std::string_view* values, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes(row + i, column, values[i]);
  }
  // Called at most once per column and read, after its values, when every value that the read
  // gave for the column lies inside bytes (between them there may be other bytes of the page):
  // a sink can test the whole batch at once, say for a word that none of its values can hold.
  // Valid as long as the values are.
  virtual void extent(size_t /*column*/, std::string_view /*bytes*/) {}
};

// Reads rows of one row group, decoding only the requested columns; memory is bounded by one
// page per column and one batch. The page buffers go back to the ParquetFile when the reader is
// closed or destroyed, and the file's next readers decode into them (the file frees them when
// it is destroyed). One thread at a time; the ParquetFile must outlive it.
class RowReader {
 public:
  // Errors: "row group %d out of range", "column %q not found", "column %q is nested" (a group
  // or a repeated field), "column %q has type %s, not %s", "column %q uses an unsupported
  // compression codec %s", and "file footer column chunk of %q ..." for a chunk whose footer
  // entry does not fit the schema or the file.
  static Result<RowReader> open(const ParquetFile& file, size_t rowGroup,
                                std::span<const ColumnRequest> columns);

  RowReader(RowReader&&) noexcept;
  RowReader& operator=(RowReader&&) noexcept;
  ~RowReader();

  // Decodes up to maxRows rows into sink, batch rows numbered from 0. A read ends early where a
  // column's page ends (count may be below maxRows with no error; it is 0 only with an error
  // or at the end), which keeps every view it handed out valid. Errors name the column:
  // "column %q: data page is damaged (...)", "column %q: value %d does not fit in 32 bits", ...
  // After a failed read every later read gives the same error until a seek.
  ReadCount read(size_t maxRows, ValueSink& sink);
  // Moves to row index (0-based within the row group). Whole pages before it are skipped by
  // their headers without decompressing them. Seeking to numRows() is allowed (the next read
  // gives end of file); beyond it: "row %d is past the end of the row group (%d rows)".
  Error seek(int64_t row);
  int64_t numRows() const;
  // Hands the page buffers back to the file; later calls give errors. Closing twice is a no-op.
  void close();

 private:
  struct State;
  explicit RowReader(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

// A record field bound to a column: a column name and the member that takes its values. A
// std::string_view member takes a view into the reader's page instead of a copy, valid until
// the reader's next read, seek or close.
template <typename Record>
struct RecordField {
  std::string_view column;
  std::variant<std::string Record::*, std::string_view Record::*, int32_t Record::*> member;
};

// Reads rows of one row group into records of type Record, filling the members listed; other
// members are never touched. A null value leaves its member empty (text) or 0.
// Example:
//   struct listing { std::string ID; std::string Title; };
//   constexpr RecordField<listing> kListing[] = {{"paper_id", &listing::ID},
//                                                {"title", &listing::Title}};
//   auto reader = RecordReader<listing>::open(file, 0, kListing);
template <typename Record>
class RecordReader {
 public:
  static Result<RecordReader> open(const ParquetFile& file, size_t rowGroup,
                                   std::span<const RecordField<Record>> fields) {
    std::vector<ColumnRequest> columns;
    for (const auto& f : fields) {
      columns.push_back({std::string(f.column), std::holds_alternative<int32_t Record::*>(f.member)
                                                    ? ValueType::kInt32
                                                    : ValueType::kBytes});
    }
    auto rows = RowReader::open(file, rowGroup, columns);
    if (!rows.ok()) return rows.error();
    return RecordReader(std::move(rows).value(), fields);
  }

  // Fills up to out.size() records from the start of out; see ReadCount. The listed members
  // of every record in out are cleared first (strings keep their capacity for reuse).
  ReadCount read(std::span<Record> out) {
    for (Record& r : out) {
      for (const auto& f : fields_) {
        if (auto m = std::get_if<std::string Record::*>(&f.member)) {
          (r.*(*m)).clear();
        } else if (auto v = std::get_if<std::string_view Record::*>(&f.member)) {
          r.*(*v) = {};
        } else {
          r.*std::get<int32_t Record::*>(f.member) = 0;
        }
      }
    }
    extents_.assign(fields_.size(), std::nullopt);
    Sink sink(out, fields_, extents_);
    return rows_.read(out.size(), sink);
  }
  // For each field, in the order given to open: the bytes that hold all of the last read's
  // values of that field, when the reader could tell (see ValueSink::extent).
  std::span<const std::optional<std::string_view>> extents() const { return extents_; }
  Error seek(int64_t row) { return rows_.seek(row); }
  int64_t numRows() const { return rows_.numRows(); }
  void close() { rows_.close(); }

 private:
  RecordReader(RowReader rows, std::span<const RecordField<Record>> fields)
      : rows_(std::move(rows)), fields_(fields.begin(), fields.end()) {}

  class Sink : public ValueSink {
   public:
    Sink(std::span<Record> out, const std::vector<RecordField<Record>>& fields,
         std::vector<std::optional<std::string_view>>& extents)
        : out_(out), fields_(fields), extents_(extents) {}
    void bytes(size_t row, size_t column, std::string_view value) override {
      if (auto m = std::get_if<std::string Record::*>(&fields_[column].member)) {
        (out_[row].*(*m)).assign(value);
      } else if (auto v = std::get_if<std::string_view Record::*>(&fields_[column].member)) {
        out_[row].*(*v) = value;
      }
    }
    void int32(size_t row, size_t column, int32_t value) override {
      if (auto m = std::get_if<int32_t Record::*>(&fields_[column].member)) {
        out_[row].*(*m) = value;
      }
    }
    void bytesRun(size_t row, size_t column, const std::string_view* values, size_t n) override {
      if (auto m = std::get_if<std::string Record::*>(&fields_[column].member)) {
        for (size_t i = 0; i < n; ++i) (out_[row + i].*(*m)).assign(values[i]);
      } else if (auto v = std::get_if<std::string_view Record::*>(&fields_[column].member)) {
        for (size_t i = 0; i < n; ++i) out_[row + i].*(*v) = values[i];
      }
    }
    void extent(size_t column, std::string_view bytes) override { extents_[column] = bytes; }

   private:
    std::span<Record> out_;
    const std::vector<RecordField<Record>>& fields_;
    std::vector<std::optional<std::string_view>>& extents_;
  };

  RowReader rows_;
  std::vector<RecordField<Record>> fields_;
  std::vector<std::optional<std::string_view>> extents_;
};

}  // namespace quillmere
