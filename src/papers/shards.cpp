/*
 * Takes a paper shard from its catalog entry down to single rows. stored picks the entries whose
 * files are present, openParquet turns one into an OpenShard, and its ParquetFile is what
 * idBounds, the scans and rowAt work on. The scans and rowAt take their columns from fieldsOf,
 * which ties column names to record members. scanGroup runs on top of scanBatches, so batching,
 * cancellation and error order are decided in one place.
 */
#include "papers/shards.h"

#include <array>
#include <span>

#include "base/ascii.h"
#include "base/format.h"
#include "library/library.h"

namespace quillmere {

namespace {

constexpr size_t kBatchRows = 256;
constexpr std::string_view kShardSuffix = ".parquet";
// The column of paper IDs, which every record reads and whose bounds narrow an ID search.
constexpr const char* kIDColumn = "paper_id";

// The columns each record reads, by name.
template <typename Record>
std::span<const RecordField<Record>> fieldsOf();

template <>
std::span<const RecordField<paperRef>> fieldsOf() {
  // Static because the returned span only points at the table; a plain local array would be gone
  // once the function returns.
  static const RecordField<paperRef> kFields[] = {{kIDColumn, &paperRef::ID}};
  return kFields;
}
template <>
std::span<const RecordField<listing>> fieldsOf() {
  static const RecordField<listing> kFields[] = {{kIDColumn, &listing::ID},
                                                 {"title", &listing::Title}};
  return kFields;
}
template <>
std::span<const RecordField<description>> fieldsOf() {
  static const RecordField<description> kFields[] = {{kIDColumn, &description::ID},
                                                     {"title", &description::Title},
                                                     {"abstract", &description::Abstract}};
  return kFields;
}
template <>
std::span<const RecordField<pdfRef>> fieldsOf() {
  static const RecordField<pdfRef> kFields[] = {{kIDColumn, &pdfRef::ID},
                                                {"version", &pdfRef::Version}};
  return kFields;
}
template <>
std::span<const RecordField<pdfRow>> fieldsOf() {
  static const RecordField<pdfRow> kFields[] = {{kIDColumn, &pdfRow::ID},
                                                {"version", &pdfRow::Version},
                                                {"sha256", &pdfRow::SHA},
                                                {"content", &pdfRow::Content}};
  return kFields;
}
template <>
std::span<const RecordField<textRow>> fieldsOf() {
  static const RecordField<textRow> kFields[] = {
      {kIDColumn, &textRow::ID}, {"text", &textRow::Text}, {"text_sha256", &textRow::SHA}};
  return kFields;
}

}  // namespace

// The length test comes first so that s[4] and the substr calls stay in range. In 0707.3139, 9
// characters long, the dot is at index 4 with four digits on either side.
bool PaperIDPattern::matches(std::string_view s) const {
  // New style: four digits, a dot, four or five digits.
  if (s.size() >= 9 && s.size() <= 10 && s[4] == '.' && allAsciiDigits(s.substr(0, 4)) &&
      allAsciiDigits(s.substr(5))) {
    return true;
  }
  // Old style: a letter, zero to 35 letters, dots or hyphens, a slash, seven digits.
  size_t slash = s.find('/');
  // The slash's index is the count of characters before it, so 1 to 36 allows a letter and up to
  // 35 more. For hep-th/9901001 it is 6.
  if (slash == std::string_view::npos || slash < 1 || slash > 36) return false;
  if (!isAsciiLetter(s[0])) return false;
  for (size_t i = 1; i < slash; ++i) {
    if (!isAsciiLetter(s[i]) && s[i] != '.' && s[i] != '-') return false;
  }
  std::string_view number = s.substr(slash + 1);
  return number.size() == 7 && allAsciiDigits(number);
}

Result<std::vector<File>> stored(const Catalog& catalog, const ConfinedDir& library,
                                 std::string_view collection) {
  std::vector<File> shards;
  for (const Group& g : catalog.Groups) {
    if (g.ID != collection) continue;
    for (const File& f : g.Files) {
      if (!f.Path.ends_with(kShardSuffix)) continue;
      auto info = inspect(library, f.Path);
      if (!info.ok()) return info.error();
      // An absent shard is skipped without an error, while a failed inspect or a differing size
      // ends the call and drops the shards gathered so far.
      if (!info->has_value()) continue;
      if ((*info)->size != f.Size) return errorf("file changed at %s. Run verify", f.Path);
      shards.push_back(f);
    }
  }
  return shards;
}

// The file and the source live on the heap so that their addresses hold when the OpenShard is
// moved, as each layer is opened over the one before. Members are destroyed in reverse order, so
// the OpenFile goes last.
Result<OpenShard> openParquet(const ConfinedDir& library, const File& entry) {
  auto opened = library.openFile(entry.Path, OpenMode::kRead);
  if (!opened.ok()) return opened.error();
  auto file = std::make_unique<OpenFile>(std::move(opened).value());
  // The file is closed by its destructor on every way out below; a read-only file loses
  // nothing when its close fails.
  auto info = file->stat();
  if (!info.ok() || !info->isRegular() || info->size != entry.Size) {
    return errorf("unexpected file size or type for %s", entry.Path);
  }
  auto source = std::make_unique<FileSource>(*file, entry.Size);
  auto parquet = ParquetFile::open(*source);
  if (!parquet.ok()) return parquet.error();
  if (parquet->numRows() == 0 || parquet->rowGroups().empty()) {
    return Error::msg("empty Parquet file");
  }
  return OpenShard{std::move(file), std::move(source), std::move(parquet).value()};
}

IDRange idBounds(const ParquetFile& file, size_t group) {
  for (const ColumnChunk& c : file.rowGroups()[group].columns) {
    // A path of one element rules out a nested column that merely ends in this name. A missing
    // bound becomes empty text, on which search does not skip the group.
    if (c.path.size() == 1 && c.path[0] == kIDColumn) {
      return {c.statistics.minValue.value_or(""), c.statistics.maxValue.value_or("")};
    }
  }
  return {};
}

template <typename Record>
Result<bool> scanBatches(const Context& ctx, const ParquetFile& file, size_t group,
                         const std::function<bool(const RecordBatch<Record>&)>& visit) {
  auto reader = RecordReader<Record>::open(file, group, fieldsOf<Record>());
  if (!reader.ok()) return reader.error();
  // One buffer for the whole scan.
  std::vector<Record> batch(kBatchRows);
  int64_t row = 0;
  for (;;) {
    if (ctx.canceled()) return ctx.err();
    ReadCount got = reader->read(batch);
    // Records come before the error of the same read, which may deliver the last rows together
    // with the end of file.
    if (got.count > 0) {
      RecordBatch<Record> b{row, std::span<const Record>(batch).first(got.count),
                            reader->extents()};
      if (visit(b)) return true;
      // Advances by the rows actually read: after reads of 256, 256 and 88 rows, the batches began
      // at 0, 256 and 512.
      row += static_cast<int64_t>(got.count);
    }
    if (isEof(got.error)) return false;
    if (got.error) return got.error;
    // Without this, a reader that keeps returning nothing would hold the loop until cancellation.
    if (got.count == 0) return Error::msg(kNoProgress);
  }
}

template <typename Record>
Result<bool> scanGroup(const Context& ctx, const ParquetFile& file, size_t group,
                       const std::function<bool(int64_t row, const Record&)>& visit) {
  return scanBatches<Record>(ctx, file, group, [&](const RecordBatch<Record>& b) {
    for (size_t i = 0; i < b.records.size(); ++i) {
      // Position 3 of a batch that starts at row 256 is row 259.
      if (visit(b.firstRow + static_cast<int64_t>(i), b.records[i])) return true;
    }
    return false;
  });
}

// Meant for records that own their strings, since the reader is gone on return and views into its
// pages would dangle.
template <typename Record>
Result<Record> rowAt(const ParquetFile& file, size_t group, int64_t row) {
  auto reader = RecordReader<Record>::open(file, group, fieldsOf<Record>());
  if (!reader.ok()) return reader.error();
  if (Error e = reader->seek(row)) return e;
  std::array<Record, 1> one;
  ReadCount got = reader->read(one);
  // No record and no error other than end of file means the row does not exist; end of file
  // alongside a record is fine.
  if (got.count == 0) return got.error && !isEof(got.error) ? got.error : Error::unexpectedEof();
  if (got.error && !isEof(got.error)) return got.error;
  return std::move(one[0]);
}

// The template bodies are in this file alone, so other files can link only the instantiations
// listed here. A new record type also needs its own fieldsOf.
template Result<bool> scanGroup(const Context&, const ParquetFile&, size_t,
                                const std::function<bool(int64_t, const paperRef&)>&);
template Result<bool> scanGroup(const Context&, const ParquetFile&, size_t,
                                const std::function<bool(int64_t, const listing&)>&);
template Result<bool> scanGroup(const Context&, const ParquetFile&, size_t,
                                const std::function<bool(int64_t, const description&)>&);
template Result<bool> scanGroup(const Context&, const ParquetFile&, size_t,
                                const std::function<bool(int64_t, const pdfRef&)>&);
template Result<bool> scanBatches(const Context&, const ParquetFile&, size_t,
                                  const std::function<bool(const RecordBatch<listing>&)>&);
template Result<bool> scanBatches(const Context&, const ParquetFile&, size_t,
                                  const std::function<bool(const RecordBatch<description>&)>&);
template Result<pdfRow> rowAt(const ParquetFile&, size_t, int64_t);
template Result<textRow> rowAt(const ParquetFile&, size_t, int64_t);

}  // namespace quillmere
