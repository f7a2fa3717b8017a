#include "parquet/encoding.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "parquet/metadata.h"
#include "parquet/page.h"
#include "parquet/varint.h"

namespace quillmere {

namespace {

constexpr const char* kCutShort = "values are cut short";

uint32_t loadLe32(const char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;  // the build target is little-endian
}

uint64_t loadLe64(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

// The width bits at bitPos of data (least significant bit first), width 0 to 64.
// The caller has checked that bitPos + width <= size * 8.
uint64_t unpackBits(const char* data, size_t size, size_t bitPos, int width) {
  if (width == 0) return 0;
  uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  size_t byte = bitPos >> 3;
  int shift = static_cast<int>(bitPos & 7);
  if (byte + 16 <= size) {
    uint64_t v = loadLe64(data + byte) >> shift;
    if (shift + width > 64) v |= loadLe64(data + byte + 8) << (64 - shift);
    return v & mask;
  }
  uint64_t v = 0;
  int got = 0;
  for (size_t i = byte; got < width + shift && i < size; ++i, got += 8) {
    uint64_t b = static_cast<unsigned char>(data[i]);
    if (got == 0) {
      v = b >> shift;
    } else if (got - shift < 64) {
      v |= b << (got - shift);
    }
  }
  return v & mask;
}

Error readUleb(std::string_view data, size_t& pos, uint64_t& out) {
  switch (decodeVarint(data, pos, out)) {
    case VarintStatus::kOk: return Error();
    case VarintStatus::kCutShort: return Error::msg(kCutShort);
    default: return Error::msg("varint is too long");
  }
}

int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// Values that an INT32 column keeps: a 32-bit column's arithmetic wraps at 32 bits.
int64_t narrow(int64_t v, int32_t physicalType) {
  if (physicalType == static_cast<int32_t>(PhysicalType::kInt32)) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
  }
  return v;
}

class PlainDecoder : public ValueDecoder {
 public:
  PlainDecoder(std::string_view data, int32_t type) : data_(data), type_(type) {}

  Error bytes(std::string_view* out, size_t n) override {
    for (size_t i = 0; i < n; ++i) {
      if (data_.size() - pos_ < 4) return Error::msg(kCutShort);
      uint32_t len = loadLe32(data_.data() + pos_);
      pos_ += 4;
      if (len > data_.size() - pos_) return Error::msg(kCutShort);
      out[i] = data_.substr(pos_, len);
      pos_ += len;
    }
    return Error();
  }

  Error ints(int64_t* out, size_t n) override {
    size_t width = type_ == static_cast<int32_t>(PhysicalType::kInt32) ? 4 : 8;
    if ((data_.size() - pos_) / width < n) return Error::msg(kCutShort);
    const char* p = data_.data() + pos_;
    if (width == 4) {
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(loadLe32(p + 4 * i));
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<int64_t>(loadLe64(p + 8 * i));
    }
    pos_ += n * width;
    return Error();
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  int32_t type_;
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

// DELTA_BINARY_PACKED. Copyable, so a copy can run ahead to find where the data ends.
class DeltaBitPack {
 public:
  Error init(std::string_view data, int32_t type) {
    data_ = data;
    type_ = type;
    uint64_t blockSize = 0, miniblocks = 0, first = 0;
    if (Error e = readUleb(data_, pos_, blockSize)) return e;
    if (Error e = readUleb(data_, pos_, miniblocks)) return e;
    if (Error e = readUleb(data_, pos_, total_)) return e;
    if (Error e = readUleb(data_, pos_, first)) return e;
    if (blockSize == 0 || blockSize % 128 != 0 || blockSize > (uint64_t{1} << 31) ||
        miniblocks == 0 || blockSize % miniblocks != 0 || (blockSize / miniblocks) % 32 != 0) {
      return Error::msg("delta header has impossible block sizes");
    }
    miniblocks_ = miniblocks;
    perMini_ = blockSize / miniblocks;
    miniIndex_ = miniblocks_;
    last_ = unzigzag(first);
    end_ = pos_;
    return Error();
  }

  uint64_t total() const { return total_; }
  // Where the encoded values end, found by decoding them all on a copy.
  Result<size_t> endPosition() const {
    DeltaBitPack copy = *this;
    int64_t scratch[256];
    while (copy.emitted_ < copy.total_) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(256, copy.total_ - copy.emitted_));
      if (Error e = copy.next(scratch, n)) return e;
    }
    return copy.end_;
  }

  Error next(int64_t* out, size_t n) {
    if (n > total_ - emitted_) return Error::msg(kCutShort);
    for (size_t i = 0; i < n; ++i) {
      if (emitted_ > 0) {
        if (miniLeft_ == 0) {
          if (Error e = nextMiniblock()) return e;
        }
        uint64_t delta = unpackBits(data_.data(), data_.size(), bitPos_, width_);
        bitPos_ += static_cast<size_t>(width_);
        --miniLeft_;
        last_ = static_cast<int64_t>(static_cast<uint64_t>(last_) +
                                     static_cast<uint64_t>(minDelta_) + delta);
      }
      ++emitted_;
      out[i] = narrow(last_, type_);
    }
    return Error();
  }

 private:
  Error nextMiniblock() {
    if (miniIndex_ == miniblocks_) {
      // A new block: its minimum delta and one bit width per miniblock.
      pos_ = end_;
      uint64_t minDelta = 0;
      if (Error e = readUleb(data_, pos_, minDelta)) return e;
      minDelta_ = unzigzag(minDelta);
      if (data_.size() - pos_ < miniblocks_) return Error::msg(kCutShort);
      widths_ = pos_;
      pos_ += miniblocks_;
      end_ = pos_;
      miniIndex_ = 0;
    }
    width_ = static_cast<unsigned char>(data_[widths_ + miniIndex_]);
    if (width_ > 64) return errorf("delta bit width %d is too large", width_);
    ++miniIndex_;
    // Each miniblock is padded to its full size, so its bytes are perMini * width / 8.
    size_t bytes = perMini_ / 8 * static_cast<size_t>(width_);
    if (data_.size() - end_ < bytes) return Error::msg(kCutShort);
    bitPos_ = end_ * 8;
    end_ += bytes;
    miniLeft_ = perMini_;
    return Error();
  }

  std::string_view data_;
  int32_t type_ = 0;
  size_t pos_ = 0;
  uint64_t total_ = 0, emitted_ = 0;
  uint64_t miniblocks_ = 0, perMini_ = 0;
  uint64_t miniIndex_ = 0;  // equal to miniblocks_ before the first block
  uint64_t miniLeft_ = 0;
  size_t widths_ = 0;
  int width_ = 0;
  int64_t minDelta_ = 0, last_ = 0;
  size_t bitPos_ = 0;
  size_t end_ = 0;  // end of the data read so far
};

// Reads a DELTA_BINARY_PACKED stream of at most limit values and finds where it ends.
Error openDelta(std::string_view data, int32_t type, size_t limit, DeltaBitPack& out, size_t& end) {
  if (Error e = out.init(data, type)) return e;
  // The stream's own count bounds the work of finding its end; more values than the page holds
  // cannot be right.
  if (out.total() > limit) return Error::msg("delta header counts more values than the page");
  auto pos = out.endPosition();
  if (!pos.ok()) return pos.error();
  end = *pos;
  return Error();
}

class DeltaIntDecoder : public ValueDecoder {
 public:
  explicit DeltaIntDecoder(DeltaBitPack d) : d_(d) {}
  Error ints(int64_t* out, size_t n) override { return d_.next(out, n); }

 private:
  DeltaBitPack d_;
};

class DeltaLengthDecoder : public ValueDecoder {
 public:
  DeltaLengthDecoder(DeltaBitPack lengths, std::string_view bytes)
      : lengths_(lengths), bytes_(bytes) {}

  Error bytes(std::string_view* out, size_t n) override {
    if (len_.size() < n) len_.resize(n);
    if (Error e = lengths_.next(len_.data(), n)) return e;
    for (size_t i = 0; i < n; ++i) {
      if (len_[i] < 0 || static_cast<uint64_t>(len_[i]) > bytes_.size() - pos_) {
        return Error::msg(kCutShort);
      }
      out[i] = bytes_.substr(pos_, static_cast<size_t>(len_[i]));
      pos_ += static_cast<size_t>(len_[i]);
    }
    return Error();
  }

 private:
  DeltaBitPack lengths_;
  std::string_view bytes_;
  size_t pos_ = 0;
  std::vector<int64_t> len_;
};

class DeltaByteArrayDecoder : public ValueDecoder {
 public:
  DeltaByteArrayDecoder(DeltaBitPack prefixes, DeltaLengthDecoder suffixes)
      : prefixes_(prefixes), suffixes_(std::move(suffixes)) {}

  Error bytes(std::string_view* out, size_t n) override {
    if (prefix_.size() < n) {
      prefix_.resize(n);
      suffix_.resize(n);
      values_.resize(n);
    }
    if (Error e = prefixes_.next(prefix_.data(), n)) return e;
    if (Error e = suffixes_.bytes(suffix_.data(), n)) return e;
    for (size_t i = 0; i < n; ++i) {
      const std::string& previous = i == 0 ? last_ : values_[i - 1];
      if (prefix_[i] < 0 || static_cast<uint64_t>(prefix_[i]) > previous.size()) {
        return errorf("prefix length %d is longer than the previous value", prefix_[i]);
      }
      std::string& v = values_[i];
      v.assign(previous, 0, static_cast<size_t>(prefix_[i]));
      v.append(suffix_[i]);
      out[i] = v;
    }
    if (n > 0) last_ = values_[n - 1];
    return Error();
  }

 private:
  DeltaBitPack prefixes_;
  DeltaLengthDecoder suffixes_;
  std::vector<int64_t> prefix_;
  std::vector<std::string_view> suffix_;
  std::vector<std::string> values_;
  std::string last_;
};

}  // namespace

Error RleDecoder::nextRun() {
  if (pos_ >= data_.size()) return Error::msg("levels are cut short");
  uint64_t header = 0;
  if (Error e = readUleb(data_, pos_, header)) return e;
  if (header & 1) {
    uint64_t groups = header >> 1;
    if (groups > (uint64_t{1} << 40)) return Error::msg("levels are cut short");
    uint64_t bytes = groups * static_cast<uint64_t>(width_);
    uint64_t count = groups * 8;
    size_t avail = data_.size() - pos_;
    if (bytes > avail) {
      // Writers may cut the padding of a last bit-packed run: keep the values that are there.
      bytes = avail;
      count = avail * 8 / static_cast<uint64_t>(width_);
    }
    packed_ = true;
    packedStart_ = pos_;
    bitPos_ = 0;
    left_ = count;
    pos_ += bytes;
  } else {
    size_t valueBytes = static_cast<size_t>(width_ + 7) / 8;
    if (data_.size() - pos_ < valueBytes) return Error::msg("levels are cut short");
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

int bitWidthOf(uint64_t maxValue) {
  int w = 0;
  while (maxValue > 0) {
    ++w;
    maxValue >>= 1;
  }
  return w;
}

Error ValueDecoder::bytes(std::string_view*, size_t) {
  return Error::msg("encoding does not apply to byte array values");
}

Error ValueDecoder::ints(int64_t*, size_t) {
  return Error::msg("encoding does not apply to integer values");
}

Error loadDictionary(Dictionary& dict, int32_t physicalType, int32_t numValues) {
  dict.bytes.clear();
  dict.ints.clear();
  auto count = static_cast<size_t>(numValues);
  PlainDecoder plain(dict.page, physicalType);
  switch (static_cast<PhysicalType>(physicalType)) {
    case PhysicalType::kByteArray:
      // Each value takes at least its 4-byte length, which bounds the count by the page.
      if (count > dict.page.size() / 4) return Error::msg(kCutShort);
      dict.bytes.resize(count);
      return plain.bytes(dict.bytes.data(), count);
    case PhysicalType::kInt32:
    case PhysicalType::kInt64:
      if (count > dict.page.size() / 4) return Error::msg(kCutShort);
      dict.ints.resize(count);
      return plain.ints(dict.ints.data(), count);
    default:
      return errorf("unsupported dictionary of type %s", physicalTypeName(physicalType));
  }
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
      if (numValues == 0) return std::unique_ptr<ValueDecoder>(new PlainDecoder({}, physicalType));
      if (data.empty()) return Error::msg(kCutShort);
      int width = static_cast<unsigned char>(data[0]);
      if (width > 32) return errorf("dictionary index bit width %d is too large", width);
      return std::unique_ptr<ValueDecoder>(
          new DictionaryDecoder(RleDecoder(data.substr(1), width), *dict));
    }
    case Encoding::kDeltaBinaryPacked: {
      if (isBytes) break;
      DeltaBitPack d;
      if (Error e = d.init(data, physicalType)) return e;
      return std::unique_ptr<ValueDecoder>(new DeltaIntDecoder(d));
    }
    case Encoding::kDeltaLengthByteArray: {
      if (!isBytes) break;
      DeltaBitPack lengths;
      size_t end = 0;
      if (Error e = openDelta(data, static_cast<int32_t>(PhysicalType::kInt32), numValues, lengths,
                              end)) {
        return e;
      }
      return std::unique_ptr<ValueDecoder>(new DeltaLengthDecoder(lengths, data.substr(end)));
    }
    case Encoding::kDeltaByteArray: {
      if (!isBytes) break;
      DeltaBitPack prefixes, lengths;
      size_t prefixEnd = 0, lengthsEnd = 0;
      auto int32 = static_cast<int32_t>(PhysicalType::kInt32);
      if (Error e = openDelta(data, int32, numValues, prefixes, prefixEnd)) return e;
      std::string_view rest = data.substr(prefixEnd);
      if (Error e = openDelta(rest, int32, numValues, lengths, lengthsEnd)) return e;
      return std::unique_ptr<ValueDecoder>(new DeltaByteArrayDecoder(
          prefixes, DeltaLengthDecoder(lengths, rest.substr(lengthsEnd))));
    }
    default:
      return errorf("unsupported encoding %s", encodingName(encoding));
  }
  return errorf("encoding %s does not apply to %s", encodingName(encoding),
                physicalTypeName(physicalType));
}

}  // namespace quillmere
