#pragma once
// ThriftReader: reads the Thrift compact protocol, the encoding of Parquet's footer and page
// headers.
//
// A struct is a run of fields ended by a stop byte (0). Each field starts with a header byte:
// the high nibble is the id's delta from the previous field (1..15), or 0 when a zigzag varint
// id follows; the low nibble is the wire type. Booleans carry their value in the type (1 true,
// 2 false). Integers are zigzag varints (base-128, least significant group first); binary is a
// varint length and the bytes; a list is a header byte (size in the high nibble, 15 meaning a
// varint size follows; element type in the low nibble) and its elements; a map is a varint
// size and, when not empty, a byte with the key and value types.
//
// Every read checks the remaining bytes: a cut value gives "unexpected end of data", never a
// read past the buffer. Counts are checked against the bytes that remain (each element takes
// at least one byte), so a caller may reserve that many. Nesting (structs, lists, maps) is
// limited to kMaxThriftDepth, also while skipping unknown fields.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace quillmere {

inline constexpr int kMaxThriftDepth = 32;

enum class ThriftType : uint8_t {
  kStop = 0,
  kTrue = 1,
  kFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

struct ThriftField {
  int16_t id = 0;
  ThriftType type = ThriftType::kStop;  // kStop: the struct has ended
};

struct ThriftList {
  ThriftType elementType = ThriftType::kStop;
  uint32_t size = 0;  // at most the bytes that remain
};

// Reads from bytes, which must outlive the reader (binary values are views into it).
// Each value read names the wire type the field (or list) gave; a type that does not fit the
// value gives "field %d has wire type %d". Other errors are plain messages:
// "unexpected end of data", "varint is too long", "integer out of range",
// "invalid field type %d", "list of %d elements is longer than the data", "nesting is too deep".
class ThriftReader {
 public:
  explicit ThriftReader(std::string_view bytes) : data_(bytes) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }

  // Struct framing: beginStruct, readField until it gives kStop, then endStruct.
  Error beginStruct(ThriftType type);
  Error readField(ThriftField& field);
  void endStruct();

  // Values of the field (or list element) just met, of wire type `type`.
  Error readBool(ThriftType type, bool& out);    // a field's kTrue/kFalse
  Error readI32(ThriftType type, int32_t& out);  // kByte, kI16 or kI32
  Error readI64(ThriftType type, int64_t& out);  // any integer type
  Error readBinary(ThriftType type, std::string_view& out);
  // The list (or set) header; the caller then reads size elements and calls endList.
  Error beginList(ThriftType type, ThriftList& out);
  void endList();

  // Skips one value of the given type, nested values included.
  Error skip(ThriftType type);

  // The varint primitive, exposed for tests.
  Error readVarint(uint64_t& out);

 private:
  Error readByte(uint8_t& out);
  Error enter();
  Error wrongType(ThriftType type) const;
  Error skipValue(ThriftType type, bool inList);

  std::string_view data_;
  size_t pos_ = 0;
  int depth_ = 0;
  int16_t lastFieldId_ = 0;
  // Field ids of the enclosing structs, restored by endStruct.
  int16_t savedIds_[kMaxThriftDepth + 1] = {};
};

// Reads a struct of wire type `type` (kStruct) field by field: onField(field) reads or skips
// each field's value and returns an error to stop. Unknown fields go to reader.skip.
template <typename OnField>
Error readStruct(ThriftReader& reader, ThriftType type, OnField&& onField) {
  if (Error e = reader.beginStruct(type)) return e;
  for (;;) {
    ThriftField field;
    if (Error e = reader.readField(field)) return e;
    if (field.type == ThriftType::kStop) break;
    if (Error e = onField(field)) return e;
  }
  reader.endStruct();
  return Error();
}

// Reads a list: onElement(elementType) reads one element.
template <typename OnElement>
Error readList(ThriftReader& reader, ThriftType type, OnElement&& onElement) {
  ThriftList list;
  if (Error e = reader.beginList(type, list)) return e;
  for (uint32_t i = 0; i < list.size; ++i) {
    if (Error e = onElement(list.elementType)) return e;
  }
  reader.endList();
  return Error();
}

}  // namespace quillmere
