/*
 * Turns the encoded bytes of a page into arrays the caller supplies: levels and dictionary indices
 * through RleDecoder, values through a ValueDecoder that makeDecoder or makeStreamedDecoder picks.
 * Each decoder keeps its position between calls, so values come out strictly in order and cannot
 * be reread. Byte array values are handed out here as views into the page or the dictionary's
 * page, so those buffers must stay unchanged while the views are in use. A dictionary has to be
 * loaded before the decoder that indexes it is made.
 */
#include "parquet/encoding.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "parquet/bits.h"
#include "parquet/codec.h"
#include "parquet/delta.h"
#include "parquet/metadata.h"
#include "parquet/page.h"

namespace quillmere {

namespace {

class PlainDecoder : public ValueDecoder {
 public:
  PlainDecoder(std::string_view data, int32_t type)
      : data_(data), type_(type), ready_(data.size()) {}
  // Values of a page that fill decompresses as they are read, from byte base of its page on.
  PlainDecoder(std::string_view data, ZstdPage& fill, size_t base)
      : data_(data),
        type_(static_cast<int32_t>(PhysicalType::kByteArray)),
        fill_(&fill),
        base_(base) {}

  // Each value is a 4-byte little-endian length and then its bytes: 03 00 00 00 'a' 'b' 'c' moves
  // pos_ from 0 to 4 to 7 and yields a view of 3 bytes.
  Error bytes(std::string_view* out, size_t n) override {
    extentStart_ = pos_;
    for (size_t i = 0; i < n; ++i) {
      if (data_.size() - pos_ < 4) return Error::msg(kValuesCutShort);
      // data_ spans the whole page even while its tail is still undecoded, so the size check alone
      // does not make the bytes readable. Without fill_, ready_ equals the size and reach is not
      // called, which is why the null pointer is never followed.
      if (pos_ + 4 > ready_) {
        if (Error e = reach(pos_ + 4)) return e;
      }
      uint32_t len = loadLe32(data_.data() + pos_);
      pos_ += 4;
      // Must come before reach, which may only be asked for bytes within the page.
      if (len > data_.size() - pos_) return Error::msg(kValuesCutShort);
      if (pos_ + len > ready_) {
        if (Error e = reach(pos_ + len)) return e;
      }
      out[i] = data_.substr(pos_, len);
      pos_ += len;
    }
    return Error();
  }

  bool lastExtent(std::string_view& out) const override {
    // Covers the length prefixes between the values too, not just the text.
    out = data_.substr(extentStart_, pos_ - extentStart_);
    return true;
  }

  Error ints(int64_t* out, size_t n) override {
    size_t width = type_ == static_cast<int32_t>(PhysicalType::kInt32) ? 4 : 8;
    // Dividing what is left, instead of multiplying n, cannot overflow for a huge n.
    if ((data_.size() - pos_) / width < n) return Error::msg(kValuesCutShort);
    const char* p = data_.data() + pos_;
    if (width == 4) {
      // The cast to int32_t makes the widening keep the sign: FF FF FF FF becomes -1, not
      // 4294967295.
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(loadLe32(p + 4 * i));
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<int64_t>(loadLe64(p + 8 * i));
    }
    pos_ += n * width;
    return Error();
  }

 private:
  // Makes data's first n bytes (at most its size) decoded.
  Error reach(size_t n) {
    if (Error e = fill_->need(base_ + n)) return e;
    // fill_ counts from the start of the page, ready_ from the start of data. With base_ 10 and
    // 100 bytes available, ready_ is 90.
    ready_ = fill_->available() - base_;
    return Error();
  }

  std::string_view data_;
  size_t pos_ = 0;
  size_t extentStart_ = 0;  // where the last bytes() call began
  int32_t type_;
  ZstdPage* fill_ = nullptr;
  size_t base_ = 0;
  size_t ready_ = 0;  // bytes of data decoded (all of them without fill_)
};

class DictionaryDecoder : public ValueDecoder {
 public:
  DictionaryDecoder(RleDecoder indices, const Dictionary& dict) : indices_(indices), dict_(dict) {}

  Error bytes(std::string_view* out, size_t n) override {
    if (Error e = load(n, dict_.bytes.size())) return e;
    for (size_t i = 0; i < n; ++i) out[i] = dict_.bytes[index_[i]];
    return Error();
  }

  Error ints(int64_t* out, size_t n) override {
    if (Error e = load(n, dict_.ints.size())) return e;
    for (size_t i = 0; i < n; ++i) out[i] = dict_.ints[index_[i]];
    return Error();
  }

 private:
  // Reads n indices and checks them all before any lookup. size is that of the vector about to be
  // indexed; the one that does not match the column's type is empty, so every index into it is
  // refused.
  Error load(size_t n, size_t size) {
    if (index_.size() < n) index_.resize(n);
    if (Error e = indices_.get(index_.data(), n)) return e;
    for (size_t i = 0; i < n; ++i) {
      if (index_[i] >= size) return errorf("dictionary index %d is out of range", index_[i]);
    }
    return Error();
  }

  RleDecoder indices_;
  const Dictionary& dict_;
  std::vector<uint32_t> index_;
};

}  // namespace

// The header's low bit picks the kind of run. Header 3 is one bit-packed group of 8 values; header
// 8 is one value repeated 4 times.
Error RleDecoder::nextRun() {
  if (pos_ >= data_.size()) return Error::msg(kLevelsCutShort);
  uint64_t header = 0;
  if (Error e = readUleb(data_, pos_, header)) return e;
  if (header & 1) {
    uint64_t groups = header >> 1;
    // Keeps the two products below far from overflowing 64 bits.
    if (groups > (uint64_t{1} << 40)) return Error::msg(kLevelsCutShort);
    uint64_t bytes = groups * static_cast<uint64_t>(width_);
    uint64_t count = groups * 8;
    size_t avail = data_.size() - pos_;
    if (bytes > avail) {
      // Writers may cut the padding of a last bit-packed run: keep the values that are there.
      bytes = avail;
      // With width 3, two groups need 6 bytes for 16 values; if 4 bytes remain, 32 / 3 gives 10
      // whole values. Width 0 needs no bytes, so it never gets to this division.
      count = avail * 8 / static_cast<uint64_t>(width_);
    }
    packed_ = true;
    packedStart_ = pos_;
    bitPos_ = 0;
    left_ = count;
    pos_ += bytes;
  } else {
    // Rounds up to whole bytes: width 12 takes 2. Width 0 takes none and repeats the value 0.
    size_t valueBytes = static_cast<size_t>(width_ + 7) / 8;
    if (data_.size() - pos_ < valueBytes) return Error::msg(kLevelsCutShort);
    uint32_t v = 0;
    for (size_t i = 0; i < valueBytes; ++i) {
      v |= static_cast<uint32_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += valueBytes;
    packed_ = false;
    value_ = v;
    left_ = header >> 1;
  }
  return Error();
}

Error RleDecoder::get(uint32_t* out, size_t n) {
  while (n > 0) {
    // A run may outlast one call, and left_ carries the rest over. A run of length zero just leads
    // to the next header.
    if (left_ == 0) {
      if (Error e = nextRun()) return e;
      continue;
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, left_));
    if (!packed_) {
      std::fill(out, out + take, value_);
    } else {
      const char* base = data_.data() + packedStart_;
      size_t size = data_.size() - packedStart_;
      for (size_t i = 0; i < take; ++i) {
        out[i] = static_cast<uint32_t>(unpackBits(base, size, bitPos_, width_));
        bitPos_ += static_cast<size_t>(width_);
      }
    }
    out += take;
    n -= take;
    left_ -= take;
  }
  return Error();
}

// The bits needed to hold maxValue: 0 gives 0, 1 gives 1, 5 gives 3 and 8 gives 4.
int bitWidthOf(uint64_t maxValue) {
  int w = 0;
  while (maxValue > 0) {
    ++w;
    maxValue >>= 1;
  }
  return w;
}

// The defaults refuse, so a decoder overrides only the kind of value it can deliver.
Error ValueDecoder::bytes(std::string_view*, size_t) {
  return Error::msg("encoding does not apply to byte array values");
}

Error ValueDecoder::ints(int64_t*, size_t) {
  return Error::msg("encoding does not apply to integer values");
}

// Expects dict.page to be filled already. Both vectors are cleared first because the dictionary is
// reused, and entries of an earlier one must not remain.
Error loadDictionary(Dictionary& dict, int32_t physicalType, int32_t numValues) {
  dict.bytes.clear();
  dict.ints.clear();
  auto count = static_cast<size_t>(numValues);
  PlainDecoder plain(dict.page, physicalType);
  switch (static_cast<PhysicalType>(physicalType)) {
    case PhysicalType::kByteArray:
      // Each value takes at least its 4-byte length, which bounds the count by the page.
      if (count > dict.page.size() / 4) return Error::msg(kValuesCutShort);
      dict.bytes.resize(count);
      return plain.bytes(dict.bytes.data(), count);
    case PhysicalType::kInt32:
    case PhysicalType::kInt64:
      // Bounds the allocation before resize; a negative count becomes huge and fails here. For
      // INT64 it is only a rough bound: 20 values in 80 bytes pass, then ints refuses them because
      // 80 / 8 is 10.
      if (count > dict.page.size() / 4) return Error::msg(kValuesCutShort);
      dict.ints.resize(count);
      return plain.ints(dict.ints.data(), count);
    default: return errorf("unsupported dictionary of type %s", physicalTypeName(physicalType));
  }
}

std::unique_ptr<ValueDecoder> makeStreamedDecoder(std::string_view data, ZstdPage& fill,
                                                  size_t base) {
  return std::make_unique<PlainDecoder>(data, fill, base);
}

Error unsupportedEncoding(int32_t encoding) {
  return errorf("unsupported encoding %s", encodingName(encoding));
}

Result<std::unique_ptr<ValueDecoder>> makeDecoder(int32_t encoding, int32_t physicalType,
                                                  std::string_view data, size_t numValues,
                                                  const Dictionary* dict) {
  bool isBytes = physicalType == static_cast<int32_t>(PhysicalType::kByteArray);
  switch (static_cast<Encoding>(encoding)) {
    case Encoding::kPlain:
      return std::unique_ptr<ValueDecoder>(new PlainDecoder(data, physicalType));
    case Encoding::kPlainDictionary:
    case Encoding::kRleDictionary: {
      if (dict == nullptr) return Error::msg("dictionary-encoded data without a dictionary page");
      // A page of nulls only may lack even the width byte, so an empty decoder stands in: it
      // accepts requests for zero values and fails on more.
      if (numValues == 0) return std::unique_ptr<ValueDecoder>(new PlainDecoder({}, physicalType));
      if (data.empty()) return Error::msg(kValuesCutShort);
      // The first byte is the index width in bits, and the runs follow it. Indices are held in 32
      // bits, hence the limit.
      int width = static_cast<unsigned char>(data[0]);
      if (width > 32) return errorf("dictionary index bit width %d is too large", width);
      return std::unique_ptr<ValueDecoder>(
          new DictionaryDecoder(RleDecoder(data.substr(1), width), *dict));
    }
    case Encoding::kDeltaBinaryPacked:
      // Leaves the switch for the error at the end, which names both the encoding and the type.
      if (isBytes) break;
      return makeDeltaDecoder(encoding, physicalType, data, numValues);
    case Encoding::kDeltaLengthByteArray:
    case Encoding::kDeltaByteArray:
      if (!isBytes) break;
      return makeDeltaDecoder(encoding, physicalType, data, numValues);
    default: return unsupportedEncoding(encoding);
  }
  return errorf("encoding %s does not apply to %s", encodingName(encoding),
                physicalTypeName(physicalType));
}

}  // namespace quillmere
