/*
 * Tests the Thrift compact-protocol reader on hand-written bytes: integers, field headers,
 * skipping, and the limits on depth and element counts. Tests of whole structs go through readOne,
 * which gives either the decimal value of field 1 or the error text; the others call ThriftReader
 * directly on a bare number. In a short field header the high four bits are the step from the
 * previous field id and the low four the type, so 0x16 opens field 1 as an i64, and 0x00 ends the
 * struct.
 */
#include "parquet/thrift.h"

#include <gtest/gtest.h>

#include <string>

#include "byte_list.h"

namespace quillmere {
namespace {

using test::bytes;

// The value of a one-field struct {1: i64}, or the error.
std::string readOne(const std::string& data) {
  // v stays 0 when field 1 is absent, so a result of "0" can also mean that other fields were
  // skipped.
  ThriftReader r(data);
  int64_t v = 0;
  Error e = readStruct(r, ThriftType::kStruct, [&](const ThriftField& f) -> Error {
    if (f.id == 1) return r.readI64(f.type, v);
    return r.skip(f.type);
  });
  return e ? e.text() : std::to_string(v);
}

// Seven bits come per byte, lowest first: 0xfe 0x01 is 126 + 128 = 254, which zigzag maps to 127.
// Nine bytes carry 63 bits, so a tenth may add just one more.
TEST(ThriftTest, ReadsZigzagVarintsOfEveryLength) {
  struct Case {
    std::string data;
    const char* result;
  } cases[] = {
      {bytes({0x16, 0x00, 0x00}), "0"},
      {bytes({0x16, 0x01, 0x00}), "-1"},
      {bytes({0x16, 0x02, 0x00}), "1"},
      {bytes({0x16, 0xfe, 0x01, 0x00}), "127"},
      {bytes({0x16, 0x80, 0x02, 0x00}), "128"},
      {bytes({0x16, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00}), "-2147483648"},
      {bytes({0x16, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00}),
       "9223372036854775807"},
      {bytes({0x16, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00}),
       "-9223372036854775808"},
      // Over-long forms: a tenth byte above 1, or an eleventh byte.
      {bytes({0x16, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x00}),
       "varint is too long"},
      {bytes({0x16, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
       "varint is too long"},
      // A narrow wire type and a byte.
      {bytes({0x15, 0x03, 0x00}), "-2"},
      {bytes({0x13, 0xff, 0x00}), "-1"},
      // Field ids: explicit (zigzag i16) and by delta; unknown fields are skipped.
      {bytes({0x06, 0x02, 0x04, 0x00}), "2"},
      {bytes({0x28, 0x02, 'h', 'i', 0x00}), "0"},
      {bytes({0x36, 0x04, 0x00}), "0"},
      {bytes({0x18, 0x00}), "field 1 has wire type 8"},
      {bytes({0x1d, 0x00}), "invalid field type 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    EXPECT_EQ(readOne(c.data), c.result);
  }
}

TEST(ThriftTest, I32RefusesValuesOutsideItsRange) {
  // The last byte gives 0x10 << 28 = 2^32, which needs 33 bits; cut to 32 bits before the range
  // check it would pass as 0.
  std::string data = bytes({0x80, 0x80, 0x80, 0x80, 0x10});  // zigzag of 2^31
  ThriftReader r(data);
  int32_t v;
  EXPECT_EQ(r.readI32(ThriftType::kI32, v).text(), "integer out of range");
}

// Varints near each power of two read back; cutting any of them gives the end-of-data error.
TEST(ThriftTest, VarintsNearPowersOfTwoAndEveryCut) {
  for (int bit = 0; bit < 64; ++bit) {
    for (int64_t delta : {-1, 0, 1}) {
      // Unsigned arithmetic wraps, so adding the cast -1 subtracts one; bit 0 with delta -1 gives
      // 0.
      uint64_t v = (uint64_t{1} << bit) + static_cast<uint64_t>(delta);
      std::string enc;
      for (uint64_t x = v;; x >>= 7) {
        enc.push_back(static_cast<char>((x & 0x7f) | (x > 0x7f ? 0x80 : 0)));
        if (x <= 0x7f) break;
      }
      ThriftReader r(enc);
      uint64_t got = 0;
      ASSERT_TRUE(r.readVarint(got).ok());
      EXPECT_EQ(got, v);
      // Each cut leaves either nothing or a last byte with its continuation bit set, so the reader
      // must ask for more.
      for (size_t cut = 0; cut < enc.size(); ++cut) {
        ThriftReader shortReader(std::string_view(enc).substr(0, cut));
        EXPECT_EQ(shortReader.readVarint(got).text(), "unexpected end of data");
      }
    }
  }
}

TEST(ThriftTest, SkipsNestedValuesAndLimitsTheDepth) {
  // {2: list<struct{1: binary "ab", 3: map<i32,bool>{1: true}, 4: double}>, 1: i64 5}
  std::string nested =
      bytes({0x29, 0x1c, 0x18, 0x02, 'a', 'b', 0x2b, 0x01, 0x51, 0x02, 0x01, 0x17, 0,
             0,    0,    0,    0,    0,   0,   0,    0x00, 0x06, 0x02, 0x0a, 0x00});
  // Field 1 comes after field 2 here, so its header 0x06 carries the id explicitly. Reading 5
  // proves the skip stopped exactly at the end of the list.
  EXPECT_EQ(readOne(nested), "5");
  for (size_t cut = 0; cut < nested.size(); ++cut) {
    std::string got = readOne(nested.substr(0, cut));
    // A cut just after the list header leaves one promised element and no bytes, which the count
    // check refuses first.
    EXPECT_TRUE(got == "unexpected end of data" ||
                got == "list of 1 elements is longer than the data")
        << cut << ": " << got;
  }
  // Structs nested one deeper than allowed.
  std::string deep;
  // 0x2c opens field 2 as a struct, which readOne skips. No stop bytes follow, so the depth limit
  // must act before the data runs out.
  for (int i = 0; i < kMaxThriftDepth; ++i) deep += bytes({0x2c});
  EXPECT_EQ(readOne(deep), "nesting is too deep");
  // Lists of lists, likewise.
  std::string lists = bytes({0x29});
  for (int i = 0; i < kMaxThriftDepth; ++i) lists += bytes({0x19});
  // Gives the last list a byte for its one promised element, so the count check does not refuse it
  // before the depth limit.
  lists += bytes({0x00});
  EXPECT_EQ(readOne(lists), "nesting is too deep");
}

TEST(ThriftTest, ListCountsCannotExceedTheData) {
  EXPECT_EQ(readOne(bytes({0x29, 0xf5, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00})),
            "list of 4294967295 elements is longer than the data");
  // An element takes at least one byte, so 3 elements cannot fit in the 2 bytes left. The next
  // case promises 2, passes that check and then fails inside an unfinished varint.
  EXPECT_EQ(readOne(bytes({0x29, 0x35, 0x02, 0x00})), "list of 3 elements is longer than the data");
  EXPECT_EQ(readOne(bytes({0x29, 0x25, 0x80, 0x80})), "unexpected end of data");
  EXPECT_EQ(readOne(bytes({0x2b, 0xff, 0x01, 0x55, 0x00})),
            "list of 255 elements is longer than the data");
  EXPECT_EQ(readOne(bytes({0x28, 0x0a, 'x', 0x00})), "unexpected end of data");
}

}  // namespace
}  // namespace quillmere
