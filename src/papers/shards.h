#pragma once
// Paper shards: the Parquet files of the paper collections that the library holds, and the two
// ways of reading their rows (a cancellable scan of a row group in small projected records, and
// one full record at a known row). The library is only ever read here.
//
// A row is addressed by its index within its row group (from 0), never within the whole file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/records.h"
#include "base/result.h"
#include "parquet/file_source.h"
#include "parquet/reader.h"
#include "platform/confined_dir.h"

namespace quillmere {

// The collections whose ".parquet" files are paper shards.
inline constexpr char kPaperIndex[] = "paper-index";
inline constexpr char kPaperSample[] = "paper-sample";
inline constexpr char kPaperText[] = "paper-text";
inline constexpr char kPaperPdf[] = "paper-pdf";

// Row records. Each reads only its own columns: "paper_id", "title", "abstract", "version",
// "sha256" and "content", "text" and "text_sha256". A column that is null in a row leaves the
// field empty (or 0). The records of a scan hold views into the pages of the row group, valid
// only while the visitor runs: a scan reads gigabytes of titles and abstracts, and copying
// each would cost about as much as decoding it.
struct paperRef {
  std::string_view ID;
};
struct listing {
  std::string_view ID;
  std::string_view Title;
};
struct description {
  std::string_view ID;
  std::string_view Title;
  std::string_view Abstract;
};
struct pdfRef {
  std::string_view ID;
  int32_t Version = 0;
};
struct pdfRow {
  std::string ID;
  int32_t Version = 0;
  std::string SHA;      // hex SHA-256 of Content
  std::string Content;  // the PDF file
};
struct textRow {
  std::string ID;
  std::string Text;  // extracted TeX
  std::string SHA;   // hex SHA-256 of Text
};

// The paper ID test: new-style IDs (four ASCII digits, ".", four or five digits: 0707.3139) and
// old-style IDs (an ASCII letter, up to 35 more letters, dots or hyphens, "/", seven digits:
// hep-th/9901001). The whole string must be one of them: no version, no spaces, nothing around.
struct PaperIDPattern {
  bool matches(std::string_view s) const;
};
inline constexpr PaperIDPattern paperIDPattern;

// The collection's shards that the library holds, in catalog order (copies of the catalog's
// entries); an empty list when none is present. Errors: inspect's "unsafe or non-regular file
// at %s" and its other errors; "file changed at %s. Run verify" (the catalog path) when a
// present shard's size differs from the catalog's.
Result<std::vector<File>> stored(const Catalog& catalog, const ConfinedDir& library,
                                 std::string_view collection);

// One open shard: the file, the source reading through it and the Parquet file over that
// source. Destroying it closes the file; the members stay valid while it lives.
struct OpenShard {
  std::unique_ptr<OpenFile> file;
  std::unique_ptr<FileSource> source;
  ParquetFile parquet;
};

// Opens the entry's path read-only through the library and proves it is the regular file of the
// entry's size before reading its footer. Errors: the open error as is; "unexpected file size or
// type for %s" (the catalog path); the Parquet reader's error as is; "empty Parquet file" when
// the footer has no rows or no row groups. No file stays open after an error.
Result<OpenShard> openParquet(const ConfinedDir& library, const File& entry);

// The "paper_id" statistics of row group `group` (which must exist): the min_value and max_value
// of the first chunk whose schema path is exactly "paper_id"; an empty text for each that is
// absent. Compared with IDs bytewise, which is the order of std::string's comparison operators
// (char_traits<char> compares as unsigned char) and Parquet's order for UTF-8 statistics.
struct IDRange {
  std::string lower;
  std::string upper;
};
IDRange idBounds(const ParquetFile& file, size_t group);

// The no-progress error of a scan whose read returned neither records nor an error.
inline constexpr char kNoProgress[] = "multiple Read calls return no data or error";

// Reads row group `group` in batches of up to 256 records (of type paperRef, listing, description
// or pdfRef) and hands each, with its row index, to visit; visit returns true to stop. Returns true
// when visit stopped the scan, false when the row group ended. Errors: the cancellation error,
// tested before every batch; a failed read, after the records that came with it were visited;
// the no-progress error; the reader's open errors.
template <typename Record>
Result<bool> scanGroup(const Context& ctx, const ParquetFile& file, size_t group,
                       const std::function<bool(int64_t row, const Record&)>& visit);

// One batch of a scan: the row index of its first record, its records, and for each field of
// the record type (in member order) the bytes of the row group's pages that hold every value
// of the batch's field, where the reader can tell (nullopt elsewhere). All of it is valid only
// while the visitor runs.
template <typename Record>
struct RecordBatch {
  int64_t firstRow = 0;
  std::span<const Record> records;
  std::span<const std::optional<std::string_view>> extents;
};

// scanGroup a batch at a time (listing and description records), for a visitor that can pass
// over a whole batch at once; the same batches, tests and errors as scanGroup.
template <typename Record>
Result<bool> scanBatches(const Context& ctx, const ParquetFile& file, size_t group,
                         const std::function<bool(const RecordBatch<Record>&)>& visit);

// The full record (pdfRow or textRow) at row index `row` of row group `group`. Errors: the
// reader's seek or read error; "unexpected EOF" when the row group has no row there.
template <typename Record>
Result<Record> rowAt(const ParquetFile& file, size_t group, int64_t row);

}  // namespace quillmere
