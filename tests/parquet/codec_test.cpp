/*
 * Checks page decompression by packing text with the compression libraries and decoding it again,
 * with the page's stated size as a second condition to meet. A decoder takes the packed bytes, the
 * stated size and a PageBuffer to fill, and returns an Error whose text is empty on success. The
 * helpers build the input; the tests then cover the codecs together, ZSTD decoded whole and in
 * steps, LZ4 without framing, and refusals. Buffers are reused between calls, so a decode must
 * replace whatever an earlier one left.
 */
#include "parquet/codec.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include "parquet/metadata.h"

namespace quillmere {
namespace {

// Gives the same 104,480 bytes on each call: 5000 phrases whose number cycles from 0 to 96, so the
// text is repetitive and packs well.
std::string sample() {
  std::string s;
  for (int i = 0; i < 5000; ++i) s += "title " + std::to_string(i % 97) + " of a paper; ";
  return s;
}

// Makes a bare LZ4 block, which does not record its unpacked size; a reader has to get that from
// elsewhere. LZ4_compressBound gives room for the worst case, and the string is then cut to the
// bytes written.
std::string lz4Block(const std::string& in) {
  std::string out(LZ4_compressBound(static_cast<int>(in.size())), '\0');
  int n = LZ4_compress_default(in.data(), out.data(), static_cast<int>(in.size()),
                               static_cast<int>(out.size()));
  out.resize(n);
  return out;
}

// Writes the high byte first, so 258 becomes the bytes 0, 0, 1, 2. The braces build a string of
// exactly four characters, zero bytes included.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Compressed by the codec's own library, as a writer would.
std::string compressWith(Codec codec, const std::string& in) {
  std::string out;
  switch (codec) {
    case Codec::kUncompressed: return in;
    case Codec::kSnappy: snappy::Compress(in.data(), in.size(), &out); return out;
    case Codec::kGzip: {
      z_stream z{};
      // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of
      // its own.
      deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
      // deflate is called just once, with Z_FINISH, so the buffer must hold the entire stream from
      // the start.
      out.resize(deflateBound(&z, in.size()) + 32);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      deflateEnd(&z);
      return out;
    }
    case Codec::kZstd:
      out.resize(ZSTD_compressBound(in.size()));
      // The inner call runs first and fills the full-size buffer; its return value then trims the
      // string to the packed length.
      out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
      return out;
    case Codec::kBrotli: {
      size_t n = BrotliEncoderMaxCompressedSize(in.size());
      out.resize(n);
      // n goes in as the buffer's capacity and comes back as the packed length.
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(),
                            reinterpret_cast<const uint8_t*>(in.data()), &n,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(n);
      return out;
    }
    case Codec::kLz4Raw: return lz4Block(in);
    case Codec::kLz4: {
      // Hadoop framing, two blocks.
      std::string a = in.substr(0, in.size() / 2), b = in.substr(in.size() / 2);
      std::string pa = lz4Block(a), pb = lz4Block(b);
      // Each block carries its plain size, its packed size and then its data. For sample() both
      // plain sizes are 52,240.
      return be32(a.size()) + be32(pa.size()) + pa + be32(b.size()) + be32(pb.size()) + pb;
    }
    // Nothing here packs LZO, so the result is an empty string; the round-trip test leaves this
    // codec out.
    case Codec::kLzo: break;
  }
  return out;
}

TEST(CodecTest, EachCodecDecodesItsLibrarysOutputAndChecksTheStatedSize) {
  std::string plain = sample();
  for (Codec codec : {Codec::kUncompressed, Codec::kSnappy, Codec::kGzip, Codec::kZstd,
                      Codec::kBrotli, Codec::kLz4Raw, Codec::kLz4}) {
    std::string name = codecName(static_cast<int32_t>(codec));
    SCOPED_TRACE(name);
    std::string packed = compressWith(codec, plain);
    PageBuffer out;
    // Filled beforehand to show that decoding replaces the contents and does not append to them.
    out.assign("old contents");
    Error e = decompress(static_cast<int32_t>(codec), packed, plain.size(), out);
    ASSERT_TRUE(e.ok()) << e.text();
    EXPECT_TRUE(out.view() == plain);
    // Uncompressed data has its own size error, which the last test checks.
    if (codec == Codec::kUncompressed) continue;
    // A size one too large or too small is refused, as is a size no input could reach.
    EXPECT_EQ(decompress(static_cast<int32_t>(codec), packed, plain.size() + 1, out).text(),
              codec == Codec::kLz4 ? "corrupt " + name + " data"
                                   : name + " data is shorter than its stated size");
    EXPECT_NE(decompress(static_cast<int32_t>(codec), packed, plain.size() - 1, out).text(), "");
    EXPECT_FALSE(decompress(static_cast<int32_t>(codec), packed, size_t{1} << 40, out).ok());
    // The refused size was 1 TiB, so this shows that the buffer is not grown to a stated size
    // before the data bears it out.
    EXPECT_LT(out.capacity(), size_t{64} << 20);
    // Damaged data: cut in half.
    EXPECT_FALSE(decompress(static_cast<int32_t>(codec), packed.substr(0, packed.size() / 2),
                            plain.size(), out)
                     .ok());
  }
}

// A frame that states the page's size is decoded in one pass; what follows it, or damage
// inside it, is still refused.
TEST(CodecTest, ZstdFrameOfTheStatedSizeIsCheckedWhole) {
  std::string plain = sample();
  std::string packed = compressWith(Codec::kZstd, plain);
  // Without the size in the frame header the calls below would not exercise the case this test is
  // about.
  ASSERT_EQ(ZSTD_getFrameContentSize(packed.data(), packed.size()), plain.size());
  PageBuffer out;
  // Two frames in a row are valid ZSTD, but the first already fills the stated size, so the second
  // is excess.
  EXPECT_EQ(decompressZstd(packed + packed, plain.size(), out).text(),
            "ZSTD data is longer than its stated size");
  std::string bad = packed;
  // Inverting a byte is certain to change it, which writing a fixed value would not be.
  for (size_t i = bad.size() / 2; i < bad.size() / 2 + 8; ++i) bad[i] = static_cast<char>(~bad[i]);
  EXPECT_EQ(decompressZstd(bad, plain.size(), out).text(), "corrupt ZSTD data");
  EXPECT_EQ(decompressZstd(packed.substr(0, packed.size() - 1), plain.size(), out).text(),
            "corrupt ZSTD data");
  ASSERT_TRUE(decompressZstd(packed, plain.size(), out).ok());
  EXPECT_TRUE(out.view() == plain);
}

// Read block by block, a page gives the bytes and the errors of the same page decoded whole,
// and decodes no further than it is asked to.
TEST(CodecTest, ZstdPageReadAsItIsNeededEndsAsAWholeDecode) {
  // At least 3 MiB, many times the 128 KB limit of a ZSTD block, so that a partial decode can be
  // told from a full one.
  std::string plain;
  for (int64_t i = 0; plain.size() < (size_t{3} << 20); ++i)
    plain += std::to_string(i * 7919) + " ";
  std::string packed = compressWith(Codec::kZstd, plain);
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end.
  std::string skippable("\x50\x2a\x4d\x18\x04\0\0\0abcd", 12);
  std::string bad = packed;
  for (size_t i = bad.size() / 2; i < bad.size() / 2 + 8; ++i) bad[i] = static_cast<char>(~bad[i]);
  const std::string bodies[] = {packed,
                                packed + skippable,
                                packed + packed,
                                bad,
                                packed.substr(0, packed.size() - 1),
                                packed.substr(0, packed.size() / 2)};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.size());
    PageBuffer whole, read;
    // The whole decode sets the expected outcome for each body, so the two ways of reading are
    // compared with each other and not with fixed messages.
    std::string expected = decompressZstd(body, plain.size(), whole).text();
    ASSERT_TRUE(ZstdPage::suits(body, plain.size(), read));
    ZstdPage page;
    ASSERT_TRUE(page.start(body, plain.size(), read).ok());
    Error early = page.need(1000);
    if (early.ok()) {
      // Asking for 1000 bytes may decode more than that, but must stay below a quarter of the
      // page.
      EXPECT_LT(page.available(), plain.size() / 4);
      EXPECT_EQ(std::string_view(read.data(), 1000), std::string_view(plain).substr(0, 1000));
    }
    // Damage may already show in need(); that error is then the outcome and finish() is not
    // called.
    Error end = early ? early : page.finish();
    EXPECT_EQ(end.text(), expected);
    if (expected.empty()) {
      EXPECT_TRUE(read.view() == plain);
    }
  }
}

TEST(CodecTest, Lz4TakesARawBlockWhenTheHadoopFramingDoesNotFit) {
  std::string plain = sample();
  PageBuffer out;
  // lz4Block adds no framing, so the block starts with LZ4 data where the framed form has its two
  // sizes.
  ASSERT_TRUE(decompressLz4(lz4Block(plain), plain.size(), out).ok());
  EXPECT_TRUE(out.view() == plain);
}

TEST(CodecTest, RefusesCodecsItDoesNotHave) {
  PageBuffer out;
  EXPECT_EQ(decompress(3, "x", 1, out).text(), "unsupported compression codec LZO");
  // An unknown number is named "codec 42", which is why the word appears twice in the message.
  EXPECT_EQ(decompress(42, "x", 1, out).text(), "unsupported compression codec codec 42");
  EXPECT_EQ(decompress(0, "abc", 4, out).text(), "uncompressed page sizes differ");
}

}  // namespace
}  // namespace quillmere
