/*
 * Decodes compact Thrift values by moving one cursor forward over a byte view. A caller opens a
 * struct, takes each field's id and wire type from readField, and passes that type to the matching
 * read or to skip, which has to consume the value before the next readField. Structs, lists and
 * non-empty maps share one depth counter, so begin and end calls must nest properly. An error
 * returns at once without unwinding the depth or the cursor, so decoding can't simply resume after
 * one.
 */
#include "parquet/thrift.h"

#include <limits>

#include "base/format.h"
#include "parquet/varint.h"

namespace quillmere {

namespace {

constexpr const char* kEndOfData = "unexpected end of data";
constexpr const char* kOutOfRange = "integer out of range";

// Checked before a nibble is cast to ThriftType. Zero is refused too: it marks the end of a struct
// and is no value type.
bool isValidType(uint8_t t) { return t >= 1 && t <= 12; }

Error invalidFieldType(int type) { return errorf("invalid field type %d", type); }

// A list or map of size elements cannot be true when fewer bytes remain.
Error listTooLong(uint64_t size) {
  return errorf("list of %d elements is longer than the data", size);
}

}  // namespace

Error ThriftReader::readByte(uint8_t& out) {
  if (pos_ >= data_.size()) return Error::msg(kEndOfData);
  out = static_cast<uint8_t>(data_[pos_++]);
  return Error();
}

Error ThriftReader::readVarint(uint64_t& out) {
  switch (decodeVarint(data_, pos_, out)) {
    case VarintStatus::kOk: return Error();
    case VarintStatus::kCutShort: return Error::msg(kEndOfData);
    default: return Error::msg(kVarintTooLong);
  }
}

Error ThriftReader::wrongType(ThriftType type) const {
  return errorf("field %d has wire type %d", lastFieldId_, static_cast<int>(type));
}

Error ThriftReader::enter() {
  // Testing before the increment keeps depth_ at 32 or less, the last valid index of savedIds_.
  if (depth_ >= kMaxThriftDepth) return Error::msg("nesting is too deep");
  ++depth_;
  return Error();
}

Error ThriftReader::beginStruct(ThriftType type) {
  if (type != ThriftType::kStruct) return wrongType(type);
  if (Error e = enter()) return e;
  // The slot is picked by the depth just entered, and endStruct reads it back before lowering the
  // depth. A list left open inside the struct would make it restore from the wrong slot.
  savedIds_[depth_] = lastFieldId_;
  lastFieldId_ = 0;
  return Error();
}

void ThriftReader::endStruct() {
  lastFieldId_ = savedIds_[depth_];
  --depth_;
}

Error ThriftReader::readField(ThriftField& field) {
  uint8_t b = 0;
  if (Error e = readByte(b)) return e;
  if (b == 0) {
    field = ThriftField{};
    return Error();
  }
  uint8_t t = b & 0x0f;
  if (!isValidType(t)) return invalidFieldType(t);
  int id;
  // With a last id of 4, byte 0x25 has delta 2 and type 5, giving field 6 of type kI32.
  if (int delta = b >> 4; delta != 0) {
    id = lastFieldId_ + delta;
  } else {
    int32_t v = 0;
    // Passing kI16 selects the zigzag varint path. The lower bound is tested here, while the upper
    // bound below also covers ids reached by a delta.
    if (Error e = readI32(ThriftType::kI16, v)) return e;
    if (v < std::numeric_limits<int16_t>::min()) return Error::msg(kOutOfRange);
    id = v;
  }
  if (id > std::numeric_limits<int16_t>::max()) return Error::msg(kOutOfRange);
  field.id = static_cast<int16_t>(id);
  field.type = static_cast<ThriftType>(t);
  lastFieldId_ = field.id;
  return Error();
}

Error ThriftReader::readBool(ThriftType type, bool& out) {
  if (type != ThriftType::kTrue && type != ThriftType::kFalse) return wrongType(type);
  out = type == ThriftType::kTrue;
  return Error();
}

Error ThriftReader::readI64(ThriftType type, int64_t& out) {
  if (type == ThriftType::kByte) {
    uint8_t b = 0;
    if (Error e = readByte(b)) return e;
    // A kByte value is one raw byte, not a zigzag varint; the cast through int8_t turns 0xff into
    // -1.
    out = static_cast<int8_t>(b);
    return Error();
  }
  if (type != ThriftType::kI16 && type != ThriftType::kI32 && type != ThriftType::kI64) {
    return wrongType(type);
  }
  uint64_t v = 0;
  if (Error e = readVarint(v)) return e;
  out = unzigzag(v);
  return Error();
}

Error ThriftReader::readI32(ThriftType type, int32_t& out) {
  // A kI64 field is refused even when its value would fit. The range test is still needed, since a
  // varint marked kI16 or kI32 can hold up to 64 bits.
  if (type == ThriftType::kI64) return wrongType(type);
  int64_t v = 0;
  if (Error e = readI64(type, v)) return e;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return Error::msg(kOutOfRange);
  }
  out = static_cast<int32_t>(v);
  return Error();
}

Error ThriftReader::readBinary(ThriftType type, std::string_view& out) {
  if (type != ThriftType::kBinary) return wrongType(type);
  uint64_t n = 0;
  if (Error e = readVarint(n)) return e;
  // Comparing with the remaining bytes avoids computing pos_ + n, which could wrap for a huge
  // length.
  if (n > remaining()) return Error::msg(kEndOfData);
  out = data_.substr(pos_, n);
  pos_ += n;
  return Error();
}

Error ThriftReader::beginList(ThriftType type, ThriftList& out) {
  if (type != ThriftType::kList && type != ThriftType::kSet) return wrongType(type);
  uint8_t b = 0;
  if (Error e = readByte(b)) return e;
  uint64_t size = b >> 4;
  // Byte 0x38 means three binary elements; 0xf8 means the count follows as a varint.
  if (size == 15) {
    if (Error e = readVarint(size)) return e;
  }
  uint8_t t = b & 0x0f;
  if (!isValidType(t)) return invalidFieldType(t);
  // Every element takes at least one byte, so a larger count cannot be true.
  if (size > remaining()) return listTooLong(size);
  if (Error e = enter()) return e;
  out.elementType = static_cast<ThriftType>(t);
  out.size = static_cast<uint32_t>(size);
  return Error();
}

void ThriftReader::endList() { --depth_; }

Error ThriftReader::skip(ThriftType type) { return skipValue(type, false); }

Error ThriftReader::skipValue(ThriftType type, bool inList) {
  switch (type) {
    case ThriftType::kTrue:
    case ThriftType::kFalse: {
      // A boolean field carries its value in the type; a boolean list element is one byte.
      if (!inList) return Error();
      uint8_t b = 0;
      return readByte(b);
    }
    case ThriftType::kByte: {
      uint8_t b = 0;
      return readByte(b);
    }
    case ThriftType::kI16:
    case ThriftType::kI32:
    case ThriftType::kI64: {
      uint64_t v = 0;
      return readVarint(v);
    }
    case ThriftType::kDouble:
      // Doubles take a fixed eight bytes, unlike the integers.
      if (remaining() < 8) return Error::msg(kEndOfData);
      pos_ += 8;
      return Error();
    case ThriftType::kBinary: {
      std::string_view v;
      return readBinary(type, v);
    }
    case ThriftType::kList:
    case ThriftType::kSet: {
      ThriftList list;
      if (Error e = beginList(type, list)) return e;
      for (uint32_t i = 0; i < list.size; ++i) {
        if (Error e = skipValue(list.elementType, true)) return e;
      }
      endList();
      return Error();
    }
    case ThriftType::kMap: {
      uint64_t size = 0;
      if (Error e = readVarint(size)) return e;
      // An empty map has no type byte, so reading one would swallow the start of whatever follows.
      if (size == 0) return Error();
      uint8_t types = 0;
      if (Error e = readByte(types)) return e;
      if (!isValidType(types >> 4) || !isValidType(types & 0x0f)) {
        return invalidFieldType(types);
      }
      // Each entry needs at least two bytes, one for the key and one for the value: 7 remaining
      // bytes allow 3 entries. Dividing avoids overflow from doubling size.
      if (size > remaining() / 2) return listTooLong(size);
      if (Error e = enter()) return e;
      for (uint64_t i = 0; i < size; ++i) {
        if (Error e = skipValue(static_cast<ThriftType>(types >> 4), true)) return e;
        if (Error e = skipValue(static_cast<ThriftType>(types & 0x0f), true)) return e;
      }
      --depth_;
      return Error();
    }
    case ThriftType::kStruct:
      // Going through readStruct saves and restores the outer field id, so delta ids after the
      // skipped struct still resolve correctly.
      return readStruct(*this, type,
                        [this](const ThriftField& f) { return skipValue(f.type, false); });
    case ThriftType::kStop: break;
  }
  return invalidFieldType(static_cast<int>(type));
}

}  // namespace quillmere
