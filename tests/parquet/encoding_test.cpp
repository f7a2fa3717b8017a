#include "parquet/encoding.h"

#include <gtest/gtest.h>

#include "byte_list.h"
#include "parquet/metadata.h"
#include "parquet/page.h"

namespace quillmere {
namespace {

using test::bytes;

constexpr auto kInt32 = static_cast<int32_t>(PhysicalType::kInt32);
constexpr auto kBytes = static_cast<int32_t>(PhysicalType::kByteArray);

TEST(EncodingTest, HybridRunsDecodeBitPackedAndRepeatedValues) {
  // A bit-packed group of 0..7 at width 3, then 5 copies of 2, then a cut packed run.
  std::string data = bytes({0x03, 0x88, 0xc6, 0xfa, 0x0a, 0x02, 0x03, 0x05});
  RleDecoder d(data, 3);
  std::vector<uint32_t> out(16);
  ASSERT_TRUE(d.get(out.data(), 14).ok());
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 2, 2, 2, 2, 2, 5, 0, 0}));
  // The last run was cut to one byte: two whole values remain, a third is missing.
  ASSERT_TRUE(d.get(out.data(), 1).ok());
  EXPECT_EQ(d.get(out.data(), 1).text(), "levels are cut short");
  EXPECT_EQ(bitWidthOf(0), 0);
  EXPECT_EQ(bitWidthOf(1), 1);
  EXPECT_EQ(bitWidthOf(255), 8);
  EXPECT_EQ(bitWidthOf(256), 9);
}

std::vector<int64_t> deltas(const std::string& data, size_t n, Error& err) {
  std::vector<int64_t> out(n);
  auto d =
      makeDecoder(static_cast<int32_t>(Encoding::kDeltaBinaryPacked), kInt32, data, n, nullptr);
  if (!d.ok()) {
    err = d.error();
    return {};
  }
  err = (*d)->ints(out.data(), n);
  return out;
}

TEST(EncodingTest, DeltaBinaryPackedDecodesBlocksOfMiniblocks) {
  Error err;
  // 1..5: one block, all deltas equal to the minimum (bit width 0).
  EXPECT_EQ(deltas(bytes({0x80, 0x01, 0x04, 0x05, 0x02, 0x02, 0, 0, 0, 0}), 5, err),
            (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(err.ok()) << err.text();
  // 7,5,3,1,2,3,4,5: minimum delta -2, the rest at width 2 in the first miniblock.
  std::string two =
      bytes({0x80, 0x01, 0x04, 0x08, 0x0e, 0x03, 2, 0, 0, 0, 0xc0, 0x3f, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(deltas(two, 8, err), (std::vector<int64_t>{7, 5, 3, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(err.ok()) << err.text();
  // Asking past the stream's count, cutting its miniblock, or impossible block sizes.
  deltas(two, 9, err);
  EXPECT_EQ(err.text(), "values are cut short");
  deltas(two.substr(0, two.size() - 1), 8, err);
  EXPECT_EQ(err.text(), "values are cut short");
  deltas(bytes({0x64, 0x04, 0x05, 0x02}), 5, err);
  EXPECT_EQ(err.text(), "delta header has impossible block sizes");
  deltas(bytes({0x80, 0x01, 0x04, 0x08, 0x0e, 0x03, 65, 0, 0, 0}), 8, err);
  EXPECT_EQ(err.text(), "delta bit width 65 is too large");
}

TEST(EncodingTest, DictionaryIndicesAreChecked) {
  Dictionary dict;
  dict.page.assign(bytes({1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'}));
  ASSERT_TRUE(loadDictionary(dict, kBytes, 2).ok());
  EXPECT_EQ(loadDictionary(dict, kBytes, 3).text(), "values are cut short");
  ASSERT_TRUE(loadDictionary(dict, kBytes, 2).ok());
  auto enc = static_cast<int32_t>(Encoding::kRleDictionary);
  // Width 2: a repeated run of 3 copies of index 1, then one of index 2.
  std::string data = bytes({0x02, 0x06, 0x01, 0x02, 0x02});
  auto d = makeDecoder(enc, kBytes, data, 4, &dict);
  ASSERT_TRUE(d.ok());
  std::string_view out[4];
  ASSERT_TRUE((*d)->bytes(out, 3).ok());
  EXPECT_EQ(out[2], "bc");
  EXPECT_EQ((*d)->bytes(out, 1).text(), "dictionary index 2 is out of range");
  EXPECT_EQ(makeDecoder(enc, kBytes, data, 4, nullptr).error().text(),
            "dictionary-encoded data without a dictionary page");
  EXPECT_EQ(makeDecoder(9, kBytes, data, 4, nullptr).error().text(),
            "unsupported encoding BYTE_STREAM_SPLIT");
  EXPECT_EQ(
      makeDecoder(static_cast<int32_t>(Encoding::kDeltaBinaryPacked), kBytes, data, 4, nullptr)
          .error()
          .text(),
      "encoding DELTA_BINARY_PACKED does not apply to BYTE_ARRAY");
}

}  // namespace
}  // namespace quillmere
