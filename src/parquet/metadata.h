#pragma once
// The Parquet file footer (FileMetaData) as the reader uses it.
//
// A Parquet file is "PAR1", the column chunks' pages, the footer, the footer's length as a
// 4-byte little-endian integer, and "PAR1" again. The footer is a compact-Thrift FileMetaData:
// the flattened schema tree (depth-first, each group giving its number of children), the total
// row count, and the row groups, each with its row count and one column chunk per leaf column
// in schema order. A chunk's metadata gives its physical type, its path in the schema, its codec,
// its value count, its compressed size and the offsets of its first dictionary and data page,
// and optional statistics. Fields this reader does not use are skipped. A footer that is cut
// short, whose lists do not fit, or whose required fields are missing is refused as a whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmere {

// Thrift enumeration values of the format.
enum class PhysicalType : int32_t {
  kBoolean = 0,
  kInt32 = 1,
  kInt64 = 2,
  kInt96 = 3,
  kFloat = 4,
  kDouble = 5,
  kByteArray = 6,
  kFixedLenByteArray = 7,
};

enum class Repetition : int32_t { kRequired = 0, kOptional = 1, kRepeated = 2 };

enum class Codec : int32_t {
  kUncompressed = 0,
  kSnappy = 1,
  kGzip = 2,
  kLzo = 3,
  kBrotli = 4,
  kLz4 = 5,  // the older LZ4 codec: Hadoop framing, or a raw block from some writers
  kZstd = 6,
  kLz4Raw = 7,
};

// Name of a physical type for messages ("BYTE_ARRAY"), or "type <n>" for unknown values.
std::string physicalTypeName(int32_t type);
// Name of a codec for messages ("ZSTD"), or "codec <n>".
std::string codecName(int32_t codec);
// Name of an encoding for messages ("RLE_DICTIONARY"), or "encoding <n>".
std::string encodingName(int32_t encoding);

struct Statistics {
  std::optional<std::string> minValue;  // min_value: the format's current lower bound
  std::optional<std::string> maxValue;  // max_value
  std::optional<int64_t> nullCount;
};

struct SchemaElement {
  std::string name;
  std::optional<int32_t> type;        // PhysicalType; absent for groups
  std::optional<int32_t> repetition;  // Repetition; absent for the root
  int32_t numChildren = 0;            // > 0 for groups
};

struct ColumnChunk {
  bool hasMetaData = false;       // false: the chunk's metadata is absent (or encrypted)
  std::string filePath;           // non-empty: the chunk lives in another file
  std::vector<std::string> path;  // path_in_schema
  int32_t type = 0;               // PhysicalType
  int32_t codec = 0;              // Codec
  int64_t numValues = 0;
  int64_t totalCompressedSize = 0;
  int64_t totalUncompressedSize = 0;
  int64_t dataPageOffset = 0;
  std::optional<int64_t> dictionaryPageOffset;
  Statistics statistics;
};

struct RowGroup {
  int64_t numRows = 0;
  std::vector<ColumnChunk> columns;
};

struct FileMetaData {
  int32_t version = 0;
  std::vector<SchemaElement> schema;  // depth-first; schema[0] is the root
  int64_t numRows = 0;
  std::vector<RowGroup> rowGroups;
  std::string createdBy;
  bool encrypted = false;  // encryption_algorithm is set (columns encrypted, footer plain)
};

// Decodes a footer and checks its shape: the schema tree is complete, each row group has one
// column chunk per leaf column, the row counts are not negative and add up to the total.
// Errors: "file footer is damaged (%w)" wrapping the Thrift reader's error, and
// "file footer ..." for missing or inconsistent fields.
Result<FileMetaData> parseFileMetaData(std::string_view bytes);

}  // namespace quillmere
