/*
 * Decodes the DELTA encodings of a page into integers or byte-array views. DeltaBitPack is the
 * integer stream underneath: it is the whole content of an integer page, and it supplies the
 * lengths and prefix lengths for byte arrays. Where more data follows such a stream, its start is
 * known only once the stream has been walked, so openDelta runs a copy to the end and leaves the
 * original at its first value. makeDeltaDecoder reads the headers and splits the page into these
 * parts; the decoders then produce values batch by batch, each batch continuing where the last one
 * stopped.
 */
#include "parquet/delta.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "parquet/bits.h"
#include "parquet/metadata.h"
#include "parquet/page.h"

namespace quillmere {

namespace {

// Values that an INT32 column keeps: a 32-bit column's arithmetic wraps at 32 bits.
int64_t narrow(int64_t v, int32_t physicalType) {
  if (physicalType == static_cast<int32_t>(PhysicalType::kInt32)) {
    // Keeps the low 32 bits and extends their sign: 2147483647 plus a delta of 1 comes out as
    // -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
  }
  return v;
}

// DELTA_BINARY_PACKED. Copyable, so a copy can run ahead to find where the data ends.
class DeltaBitPack {
 public:
  // Needs a freshly constructed object, since pos_ and the counters are not reset here.
  Error init(std::string_view data, int32_t type) {
    data_ = data;
    type_ = type;
    uint64_t blockSize = 0, miniblocks = 0, first = 0;
    if (Error e = readUleb(data_, pos_, blockSize)) return e;
    if (Error e = readUleb(data_, pos_, miniblocks)) return e;
    if (Error e = readUleb(data_, pos_, total_)) return e;
    if (Error e = readUleb(data_, pos_, first)) return e;
    // Miniblocks of a multiple of 32 values let nextMiniblock divide perMini_ by 8 exactly, and
    // the cap of 2^31 keeps its byte count at 2^34 or less. A block of 128 values in 4 miniblocks
    // gives perMini_ = 32.
    if (blockSize == 0 || blockSize % 128 != 0 || blockSize > (uint64_t{1} << 31) ||
        miniblocks == 0 || blockSize % miniblocks != 0 || (blockSize / miniblocks) % 32 != 0) {
      return Error::msg("delta header has impossible block sizes");
    }
    miniblocks_ = miniblocks;
    perMini_ = blockSize / miniblocks;
    // Marks the current block as used up, so that the first delta makes nextMiniblock read a block
    // header.
    miniIndex_ = miniblocks_;
    last_ = unzigzag(first);
    // A stream of 0 or 1 values needs no block, so its data ends right after the header.
    end_ = pos_;
    return Error();
  }

  uint64_t total() const { return total_; }
  // Where the encoded values end, found by decoding them all on a copy.
  Result<size_t> endPosition() const {
    DeltaBitPack copy = *this;
    int64_t scratch[256];
    while (copy.emitted_ < copy.total_) {
      // Works in batches through the fixed buffer, so total_ sizes no allocation: 600 values take
      // rounds of 256, 256 and 88.
      size_t n = static_cast<size_t>(std::min<uint64_t>(256, copy.total_ - copy.emitted_));
      if (Error e = copy.next(scratch, n)) return e;
    }
    return copy.end_;
  }

  Error next(int64_t* out, size_t n) {
    // This check keeps emitted_ from passing total_, so the subtraction cannot wrap.
    if (n > total_ - emitted_) return Error::msg(kValuesCutShort);
    for (size_t i = 0; i < n; ++i) {
      // The first value came with the header and uses no bits; each later one consumes a delta.
      // Miniblocks are opened only when a delta is needed, so nothing is read beyond the last
      // value's miniblock.
      if (emitted_ > 0) {
        if (miniLeft_ == 0) {
          if (Error e = nextMiniblock()) return e;
        }
        uint64_t delta = unpackBits(data_.data(), data_.size(), bitPos_, width_);
        bitPos_ += static_cast<size_t>(width_);
        --miniLeft_;
        // Added as unsigned because a delta may wrap, and signed overflow is undefined. With last_
        // 10, minimum -2 and packed delta 5 the result is 13.
        last_ = static_cast<int64_t>(static_cast<uint64_t>(last_) +
                                     static_cast<uint64_t>(minDelta_) + delta);
      }
      ++emitted_;
      out[i] = narrow(last_, type_);
    }
    return Error();
  }

 private:
  // Opens the next miniblock. pos_ walks the block headers while end_ marks the end of the packed
  // data claimed so far, so a new block's header starts at end_.
  Error nextMiniblock() {
    if (miniIndex_ == miniblocks_) {
      // A new block: its minimum delta and one bit width per miniblock.
      pos_ = end_;
      uint64_t minDelta = 0;
      if (Error e = readUleb(data_, pos_, minDelta)) return e;
      minDelta_ = unzigzag(minDelta);
      if (data_.size() - pos_ < miniblocks_) return Error::msg(kValuesCutShort);
      widths_ = pos_;
      pos_ += miniblocks_;
      end_ = pos_;
      miniIndex_ = 0;
    }
    // Read as unsigned, or a byte above 127 would turn negative and pass the check below. A width
    // is checked only when its miniblock is reached, so the widths of unused miniblocks at the end
    // do not matter.
    width_ = static_cast<unsigned char>(data_[widths_ + miniIndex_]);
    if (width_ > 64) return errorf("delta bit width %d is too large", width_);
    ++miniIndex_;
    // Each miniblock is padded to its full size, so its bytes are perMini * width / 8.
    size_t bytes = perMini_ / 8 * static_cast<size_t>(width_);
    // The whole padded miniblock must be present, even if few of its values are used: 32 values of
    // 5 bits need 4 * 5 = 20 bytes.
    if (data_.size() - end_ < bytes) return Error::msg(kValuesCutShort);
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
  // Works on a copy, so out still stands before its first value when a decoder takes it over.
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

// Cuts consecutive values out of bytes_ by the decoded lengths, without copying; pos_ carries over
// between calls.
class DeltaLengthDecoder : public ValueDecoder {
 public:
  DeltaLengthDecoder(DeltaBitPack lengths, std::string_view bytes)
      : lengths_(lengths), bytes_(bytes) {}

  Error bytes(std::string_view* out, size_t n) override {
    extentStart_ = pos_;
    if (len_.size() < n) len_.resize(n);
    if (Error e = lengths_.next(len_.data(), n)) return e;
    for (size_t i = 0; i < n; ++i) {
      // pos_ never exceeds the size, so the subtraction cannot wrap. With 10 bytes and pos_ at 7,
      // a length of 4 fails because only 3 are left.
      if (len_[i] < 0 || static_cast<uint64_t>(len_[i]) > bytes_.size() - pos_) {
        return Error::msg(kValuesCutShort);
      }
      out[i] = bytes_.substr(pos_, static_cast<size_t>(len_[i]));
      pos_ += static_cast<size_t>(len_[i]);
    }
    return Error();
  }

  bool lastExtent(std::string_view& out) const override {
    // The lengths lie in their own stream, so the extent is value bytes only: lengths 3, 0 and 2
    // give 5 bytes.
    out = bytes_.substr(extentStart_, pos_ - extentStart_);
    return true;
  }

 private:
  DeltaBitPack lengths_;
  std::string_view bytes_;
  size_t pos_ = 0;
  size_t extentStart_ = 0;  // where the last bytes() call began
  std::vector<int64_t> len_;
};

// Rebuilds each value in a string of its own, so the views given out point into values_ and the
// next call overwrites them. The values do not lie whole in the page, hence lastExtent keeps its
// default of false.
class DeltaByteArrayDecoder : public ValueDecoder {
 public:
  DeltaByteArrayDecoder(DeltaBitPack prefixes, DeltaLengthDecoder suffixes)
      : prefixes_(prefixes), suffixes_(std::move(suffixes)) {}

  Error bytes(std::string_view* out, size_t n) override {
    // Any growth happens before the first view is taken; resizing values_ later would move strings
    // that out already points to.
    if (prefix_.size() < n) {
      prefix_.resize(n);
      suffix_.resize(n);
      values_.resize(n);
    }
    if (Error e = prefixes_.next(prefix_.data(), n)) return e;
    if (Error e = suffixes_.bytes(suffix_.data(), n)) return e;
    for (size_t i = 0; i < n; ++i) {
      // The first value of a batch builds on the last value of the batch before. last_ starts
      // empty, so the very first prefix length must be 0.
      const std::string& previous = i == 0 ? last_ : values_[i - 1];
      if (prefix_[i] < 0 || static_cast<uint64_t>(prefix_[i]) > previous.size()) {
        return errorf("prefix length %d is longer than the previous value", prefix_[i]);
      }
      std::string& v = values_[i];
      // After "hello", prefix length 3 and suffix "p" give "help".
      v.assign(previous, 0, static_cast<size_t>(prefix_[i]));
      v.append(suffix_[i]);
      out[i] = v;
    }
    // Kept as a copy because the next batch overwrites values_ from the start.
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

Result<std::unique_ptr<ValueDecoder>> makeDeltaDecoder(int32_t encoding, int32_t physicalType,
                                                       std::string_view data, size_t numValues) {
  auto int32 = static_cast<int32_t>(PhysicalType::kInt32);
  if (static_cast<Encoding>(encoding) == Encoding::kDeltaBinaryPacked) {
    DeltaBitPack d;
    // Nothing follows this stream, so its end is not sought; next() refuses requests beyond the
    // stream's own count.
    if (Error e = d.init(data, physicalType)) return e;
    return std::unique_ptr<ValueDecoder>(new DeltaIntDecoder(d));
  }
  if (static_cast<Encoding>(encoding) == Encoding::kDeltaLengthByteArray) {
    DeltaBitPack lengths;
    size_t end = 0;
    // Lengths are decoded as INT32 whatever the column's type, so their sums wrap at 32 bits.
    if (Error e = openDelta(data, int32, numValues, lengths, end)) return e;
    return std::unique_ptr<ValueDecoder>(new DeltaLengthDecoder(lengths, data.substr(end)));
  }
  // DELTA_BYTE_ARRAY: the prefix lengths, then the suffixes as DELTA_LENGTH_BYTE_ARRAY.
  DeltaBitPack prefixes, lengths;
  size_t prefixEnd = 0, lengthsEnd = 0;
  if (Error e = openDelta(data, int32, numValues, prefixes, prefixEnd)) return e;
  // lengthsEnd counts from the start of rest, not of data, so the suffix bytes are cut from rest.
  std::string_view rest = data.substr(prefixEnd);
  if (Error e = openDelta(rest, int32, numValues, lengths, lengthsEnd)) return e;
  return std::unique_ptr<ValueDecoder>(
      new DeltaByteArrayDecoder(prefixes, DeltaLengthDecoder(lengths, rest.substr(lengthsEnd))));
}

}  // namespace quillmere
