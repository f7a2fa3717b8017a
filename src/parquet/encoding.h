#pragma once
// Value and level decoders of the Parquet encodings.
//
// - RLE/bit-packed hybrid (levels, dictionary indices): runs, each led by a varint header whose
//   low bit tells a bit-packed run (header >> 1 groups of 8 values, packed least significant bit
//   first) from a repeated run (header >> 1 copies of one value stored in ceil(width / 8)
//   little-endian bytes).
// - PLAIN: INT32 as 4 and INT64 as 8 little-endian bytes; BYTE_ARRAY as a 4-byte little-endian
//   length followed by the bytes.
// - PLAIN_DICTIONARY / RLE_DICTIONARY: one byte of bit width, then hybrid-coded indices into
//   the chunk's dictionary.
// - DELTA_BINARY_PACKED: a header (block size, miniblocks per block, value count, first value as
//   zigzag varint), then blocks of a zigzag minimum delta, one bit width per miniblock and the
//   miniblocks' bit-packed deltas above the minimum.
// - DELTA_LENGTH_BYTE_ARRAY: the lengths delta-coded, then all the bytes concatenated.
// - DELTA_BYTE_ARRAY: delta-coded prefix lengths, then the suffixes as DELTA_LENGTH_BYTE_ARRAY;
//   each value is that many bytes of the previous value followed by its suffix.
//
// Decoders read from a page's bytes, which must outlive them, and never read past them; data
// that ends early or holds impossible values gives a plain error ("values are cut short",
// "dictionary index %d is out of range", ...). Nothing is allocated from a count in the data:
// decoders produce values on request into the caller's arrays.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "parquet/buffer.h"
#include "parquet/codec.h"

namespace quillmere {

// The message of RLE/bit-packed hybrid data (levels, dictionary indexes) that ends before the
// runs it states, or of a page too short to hold the levels' length.
inline constexpr const char* kLevelsCutShort = "levels are cut short";

// "unsupported encoding %s" with the encoding's name.
Error unsupportedEncoding(int32_t encoding);

// Decodes a run of RLE/bit-packed hybrid values of bitWidth (0 to 32) bits.
class RleDecoder {
 public:
  RleDecoder() = default;
  RleDecoder(std::string_view data, int bitWidth) : data_(data), width_(bitWidth) {}
  // Fills out[0..n) or fails with "levels are cut short" when the runs end first.
  Error get(uint32_t* out, size_t n);

 private:
  Error nextRun();

  std::string_view data_;
  size_t pos_ = 0;
  int width_ = 0;
  bool packed_ = false;
  uint64_t left_ = 0;   // values left in the current run
  uint32_t value_ = 0;  // a repeated run's value
  size_t bitPos_ = 0;   // a packed run's next bit, counted from its first byte
  size_t packedStart_ = 0;
};

// Bits needed for values 0..maxValue.
int bitWidthOf(uint64_t maxValue);

// The values of a chunk's dictionary page, as views into its bytes or as integers.
struct Dictionary {
  PageBuffer page;                      // the decompressed page; views point into it
  std::vector<std::string_view> bytes;  // BYTE_ARRAY values
  std::vector<int64_t> ints;            // INT32 / INT64 values
  size_t size() const { return bytes.empty() ? ints.size() : bytes.size(); }
};

// Decodes a plain-encoded dictionary page of numValues values of a physical type into dict
// (page already set). Errors: "values are cut short" and friends.
Error loadDictionary(Dictionary& dict, int32_t physicalType, int32_t numValues);

// The value decoder of one data page. Views given out stay valid until the next call.
class ValueDecoder {
 public:
  virtual ~ValueDecoder() = default;
  // Next n BYTE_ARRAY values.
  virtual Error bytes(std::string_view* out, size_t n);
  // Bytes of the page that hold every value of the last successful bytes() call, for decoders
  // whose values lie in the page one after another (with their lengths between them); false
  // for the others.
  virtual bool lastExtent(std::string_view&) const { return false; }
  // Next n integer values of an INT32 or INT64 column.
  virtual Error ints(int64_t* out, size_t n);
};

// A decoder for data of the given encoding and physical type (BYTE_ARRAY, INT32, INT64).
// dict is used by the dictionary encodings and must outlive the decoder. numValues is the
// number of non-null values the page holds. Errors: "unsupported encoding %s",
// "dictionary-encoded data without a dictionary page", and the checks of the encoding's header.
Result<std::unique_ptr<ValueDecoder>> makeDecoder(int32_t encoding, int32_t physicalType,
                                                  std::string_view data, size_t numValues,
                                                  const Dictionary* dict);

// The PLAIN decoder of BYTE_ARRAY values in a page that fill decompresses as they are read:
// data is the page from byte `base` on, all of its stated size, of which fill has decoded the
// first bytes so far. Errors: those of the plain decoder and of fill.
std::unique_ptr<ValueDecoder> makeStreamedDecoder(std::string_view data, ZstdPage& fill,
                                                  size_t base);

}  // namespace quillmere
