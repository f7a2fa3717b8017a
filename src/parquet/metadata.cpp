/*
 * Turns the bytes of a Parquet footer into a FileMetaData and refuses it when its parts contradict
 * each other. parseFileMetaData sends one ThriftReader down through nested functions, each handing
 * readStruct a callback that switches on field ids, stores the fields it uses and skips the rest.
 * Required fields are noted in flags and judged once their struct has ended. The schema tree and
 * the row counts are checked last, and RowReader::open relies on those checks for its indexing.
 */
#include "parquet/metadata.h"

#include <vector>

#include "base/format.h"
#include "parquet/thrift.h"

namespace quillmere {

namespace {

constexpr const char* kRowCountsDiffer = "file footer row counts do not add up";

// Copies the bytes out of the view, so the metadata owns its strings and the footer buffer can go
// once parsing ends.
Error readString(ThriftReader& r, ThriftType type, std::string& out) {
  std::string_view v;
  if (Error e = r.readBinary(type, v)) return e;
  out.assign(v);
  return Error();
}

Error readOptionalString(ThriftReader& r, ThriftType type, std::optional<std::string>& out) {
  std::string_view v;
  if (Error e = r.readBinary(type, v)) return e;
  out.emplace(v);
  return Error();
}

Error readOptionalI64(ThriftReader& r, ThriftType type, std::optional<int64_t>& out) {
  int64_t v = 0;
  if (Error e = r.readI64(type, v)) return e;
  out = v;
  return Error();
}

Error readStatistics(ThriftReader& r, ThriftType type, Statistics& out) {
  return readStruct(r, type, [&](const ThriftField& f) -> Error {
    switch (f.id) {
      case 3: return readOptionalI64(r, f.type, out.nullCount);
      case 5: return readOptionalString(r, f.type, out.maxValue);
      case 6: return readOptionalString(r, f.type, out.minValue);
      default:  // the deprecated min and max (1, 2) have no defined order and are not used
        return r.skip(f.type);
    }
  });
}

Error readColumnMetaData(ThriftReader& r, ThriftType type, ColumnChunk& out) {
  // Indexed by field id. Ids 11 and 12 fall outside the array because they are optional and need
  // no check.
  bool seen[10] = {};
  Error err = readStruct(r, type, [&](const ThriftField& f) -> Error {
    // The id comes from the data, so the bounds keep it from writing outside seen.
    if (f.id >= 1 && f.id < 10) seen[f.id] = true;
    switch (f.id) {
      case 1: return r.readI32(f.type, out.type);
      case 3:
        return readList(r, f.type, [&](ThriftType t) -> Error {
          std::string part;
          if (Error e = readString(r, t, part)) return e;
          out.path.push_back(std::move(part));
          return Error();
        });
      case 4: return r.readI32(f.type, out.codec);
      case 5: return r.readI64(f.type, out.numValues);
      case 6: return r.readI64(f.type, out.totalUncompressedSize);
      case 7: return r.readI64(f.type, out.totalCompressedSize);
      case 9: return r.readI64(f.type, out.dataPageOffset);
      case 11: return readOptionalI64(r, f.type, out.dictionaryPageOffset);
      case 12: return readStatistics(r, f.type, out.statistics);
      default: return r.skip(f.type);
    }
  });
  if (err) return err;
  // Field 6, the uncompressed size, is read but not demanded: without it totalUncompressedSize
  // stays 0.
  for (int id : {1, 3, 4, 5, 7, 9}) {
    if (!seen[id]) return errorf("file footer column metadata lacks field %d", id);
  }
  // Set only after the required fields are known to be present, since RowReader::open takes it as
  // leave to use the offsets and counts.
  out.hasMetaData = true;
  return Error();
}

// A chunk without field 3 is no error here: hasMetaData stays false, and RowReader::open refuses
// only a request for that column.
Error readColumnChunk(ThriftReader& r, ThriftType type, ColumnChunk& out) {
  return readStruct(r, type, [&](const ThriftField& f) -> Error {
    switch (f.id) {
      case 1: return readString(r, f.type, out.filePath);
      case 3: return readColumnMetaData(r, f.type, out);
      default:  // crypto_metadata and encrypted_column_metadata leave hasMetaData unset
        return r.skip(f.type);
    }
  });
}

Error readRowGroup(ThriftReader& r, ThriftType type, RowGroup& out) {
  bool hasColumns = false, hasRows = false;
  Error err = readStruct(r, type, [&](const ThriftField& f) -> Error {
    switch (f.id) {
      case 1:
        hasColumns = true;
        return readList(r, f.type, [&](ThriftType t) -> Error {
          // The element is added first and filled in place. Nothing below grows this same list, so
          // the reference from back() holds for the whole call.
          out.columns.emplace_back();
          return readColumnChunk(r, t, out.columns.back());
        });
      case 3: hasRows = true; return r.readI64(f.type, out.numRows);
      default: return r.skip(f.type);
    }
  });
  if (err) return err;
  if (!hasColumns || !hasRows)
    return Error::msg("file footer row group lacks its columns or row count");
  return Error();
}

Error readSchemaElement(ThriftReader& r, ThriftType type, SchemaElement& out) {
  bool hasName = false;
  Error err = readStruct(r, type, [&](const ThriftField& f) -> Error {
    // type and repetition are set through v because they must stay unset when the field is absent;
    // countLeaves relies on that to find a leaf without a type.
    int32_t v = 0;
    switch (f.id) {
      case 1:
        if (Error e = r.readI32(f.type, v)) return e;
        out.type = v;
        return Error();
      case 3:
        if (Error e = r.readI32(f.type, v)) return e;
        out.repetition = v;
        return Error();
      case 4: hasName = true; return readString(r, f.type, out.name);
      case 5: return r.readI32(f.type, out.numChildren);
      default: return r.skip(f.type);
    }
  });
  if (err) return err;
  if (!hasName) return Error::msg("file footer schema element lacks its name");
  return Error();
}

Error readFileMetaData(ThriftReader& r, FileMetaData& out, bool& hasSchema, bool& hasRows,
                       bool& hasGroups) {
  return readStruct(r, ThriftType::kStruct, [&](const ThriftField& f) -> Error {
    switch (f.id) {
      case 1: return r.readI32(f.type, out.version);
      case 2:
        hasSchema = true;
        return readList(r, f.type, [&](ThriftType t) -> Error {
          out.schema.emplace_back();
          return readSchemaElement(r, t, out.schema.back());
        });
      case 3: hasRows = true; return r.readI64(f.type, out.numRows);
      case 4:
        hasGroups = true;
        return readList(r, f.type, [&](ThriftType t) -> Error {
          out.rowGroups.emplace_back();
          return readRowGroup(r, t, out.rowGroups.back());
        });
      case 6: return readString(r, f.type, out.createdBy);
      // Only the field's presence matters; ParquetFile::open refuses the file on this flag.
      case 8: out.encrypted = true; return r.skip(f.type);
      default: return r.skip(f.type);
    }
  });
}

// The number of leaf columns of a depth-first schema list, or an error when the tree that
// the children counts describe does not match the list.
Result<size_t> countLeaves(const std::vector<SchemaElement>& schema) {
  if (schema.empty() || schema[0].numChildren <= 0) {
    return Error::msg("file footer schema has no columns");
  }
  // Children still expected by each open group, innermost last.
  std::vector<int64_t> open{schema[0].numChildren};
  // Example: a root of 2 children, leaf a, group b of 1 child, leaf c. open goes from [2] to [1]
  // at a, to [0, 1] at b and to [0, 0] at c, where both finished groups are popped; open is then
  // empty and leaves is 2.
  size_t leaves = 0;
  for (size_t i = 1; i < schema.size(); ++i) {
    if (open.empty()) return Error::msg("file footer schema has more elements than its tree");
    // Finished groups are popped at the end of each round, so the innermost count is at least 1
    // here. The element is charged to its parent before a group pushes its own count.
    --open.back();
    const SchemaElement& el = schema[i];
    if (el.numChildren < 0) return Error::msg("file footer schema element has a negative size");
    if (el.numChildren > 0) {
      open.push_back(el.numChildren);
    } else {
      if (!el.type) return Error::msg("file footer schema leaf lacks its type");
      ++leaves;
    }
    while (!open.empty() && open.back() == 0) open.pop_back();
  }
  if (!open.empty()) return Error::msg("file footer schema is cut short");
  return leaves;
}

}  // namespace

std::string physicalTypeName(int32_t type) {
  static const char* const kNames[] = {"BOOLEAN", "INT32",  "INT64",      "INT96",
                                       "FLOAT",   "DOUBLE", "BYTE_ARRAY", "FIXED_LEN_BYTE_ARRAY"};
  // The number can come from the file, so it is checked against the table's size before it is used
  // as an index.
  if (type >= 0 && type < 8) return kNames[type];
  return format("type %d", type);
}

std::string codecName(int32_t codec) {
  static const char* const kNames[] = {"UNCOMPRESSED", "SNAPPY", "GZIP", "LZO",
                                       "BROTLI",       "LZ4",    "ZSTD", "LZ4_RAW"};
  if (codec >= 0 && codec < 8) return kNames[codec];
  return format("codec %d", codec);
}

// The table is indexed by the Thrift value and also names encodings that the Encoding enum does
// not list, such as 1 and 9.
std::string encodingName(int32_t encoding) {
  static const char* const kNames[] = {
      "PLAIN",          "GROUP_VAR_INT",       "PLAIN_DICTIONARY",        "RLE",
      "BIT_PACKED",     "DELTA_BINARY_PACKED", "DELTA_LENGTH_BYTE_ARRAY", "DELTA_BYTE_ARRAY",
      "RLE_DICTIONARY", "BYTE_STREAM_SPLIT"};
  if (encoding >= 0 && encoding < 10) return kNames[encoding];
  return format("encoding %d", encoding);
}

Result<FileMetaData> parseFileMetaData(std::string_view bytes) {
  FileMetaData meta;
  ThriftReader r(bytes);
  bool hasSchema = false, hasRows = false, hasGroups = false;
  if (Error e = readFileMetaData(r, meta, hasSchema, hasRows, hasGroups)) {
    return Error::wrap("file footer is damaged (%w)", e);
  }
  // An empty row group list still sets its flag, so a file of 0 rows without row groups passes,
  // while an absent field does not.
  if (!hasSchema || !hasRows || !hasGroups) {
    return Error::msg("file footer lacks its schema, row count or row groups");
  }
  auto leaves = countLeaves(meta.schema);
  if (!leaves.ok()) return leaves.error();
  if (meta.numRows < 0) return Error::msg("file footer has a negative row count");
  int64_t sum = 0;
  for (size_t i = 0; i < meta.rowGroups.size(); ++i) {
    const RowGroup& g = meta.rowGroups[i];
    // sum never exceeds numRows, so the subtraction cannot go below 0, whereas adding first could
    // overflow on huge counts. With 100 rows in total and 60 summed, a group of 50 is refused
    // because only 40 are left.
    if (g.numRows < 0 || g.numRows > meta.numRows - sum) {
      return Error::msg(kRowCountsDiffer);
    }
    sum += g.numRows;
    // Lets RowReader::open index a group's columns by leaf number without a further check.
    if (g.columns.size() != *leaves) {
      return errorf("file footer row group %d has %d column chunks for %d columns", i,
                    g.columns.size(), *leaves);
    }
  }
  // The loop catches groups with too many rows; this catches a total that they do not reach.
  if (sum != meta.numRows) return Error::msg(kRowCountsDiffer);
  return meta;
}

}  // namespace quillmere
