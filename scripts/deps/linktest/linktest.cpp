// Calls each library once with a round trip whose result it checks, prints curl's features and
// exits 0 only when everything answered as expected.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <curl/curl.h>
#include <libdeflate.h>
#include <lz4.h>
#include <openssl/evp.h>
#include <snappy.h>
#include <utf8proc.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <simdjson.h>

namespace {

// Exercises the libraries one after another in main, each result going through check, which prints
// it and counts failures in a shared counter that decides the exit status. A failed check does not
// stop the run, so one run reports on them all. The Zstandard, LZ4, Brotli and gzip steps share
// two buffers: buf is sized anew to each codec's worst case, while out keeps the length of the
// text.
int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

const std::string kText(4000, 'q');

}  // namespace

int main() {
  simdjson::ondemand::parser parser;
  // simdjson may read a little past the end of its input, hence the padded copy. Parsing is lazy,
  // so parser and json must both outlive doc.
  simdjson::padded_string json(std::string(R"({"name":"quillmere","n":42})"));
  auto doc = parser.iterate(json);
  int64_t n = 0;
  // get fills n before the right side of && reads it.
  check(doc["n"].get_int64().get(n) == simdjson::SUCCESS && n == 42, "simdjson");

  // A letter outside ASCII, so the answer has to come from the Unicode tables.
  check(utf8proc_tolower(0x00C4) == 0x00E4, "utf8proc");

  std::string packed, unpacked;
  snappy::Compress(kText.data(), kText.size(), &packed);
  check(snappy::Uncompress(packed.data(), packed.size(), &unpacked) && unpacked == kText, "snappy");

  std::vector<char> buf(ZSTD_compressBound(kText.size()));
  size_t z = ZSTD_compress(buf.data(), buf.size(), kText.data(), kText.size(), 3);
  std::string out(kText.size(), '\0');
  // The return value is either a length or an error code in the same type, so it is tested before
  // z is used as the packed length.
  check(!ZSTD_isError(z) &&
            ZSTD_decompress(out.data(), out.size(), buf.data(), z) == kText.size() && out == kText,
        "zstd");

  buf.assign(LZ4_compressBound(static_cast<int>(kText.size())), 0);
  int l = LZ4_compress_default(kText.data(), buf.data(), static_cast<int>(kText.size()),
                               static_cast<int>(buf.size()));
  // LZ4 reports a failed compression as 0 and malformed input as a negative number, so comparing
  // with the full text length covers the decoding errors too.
  check(l > 0 && LZ4_decompress_safe(buf.data(), out.data(), l, static_cast<int>(out.size())) ==
                     static_cast<int>(kText.size()),
        "lz4");

  size_t bsize = BrotliEncoderMaxCompressedSize(kText.size());
  buf.assign(bsize, 0);
  size_t dsize = out.size();
  // bsize goes in as the room in buf and comes back as the packed length, which the decoder then
  // takes. The && guarantees that order; dsize likewise starts as the room in out.
  check(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, kText.size(),
                              reinterpret_cast<const uint8_t*>(kText.data()), &bsize,
                              reinterpret_cast<uint8_t*>(buf.data())) &&
            BrotliDecoderDecompress(bsize, reinterpret_cast<const uint8_t*>(buf.data()), &dsize,
                                    reinterpret_cast<uint8_t*>(out.data())) ==
                BROTLI_DECODER_RESULT_SUCCESS &&
            out == kText,
        "brotli");

  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  buf.assign(libdeflate_gzip_compress_bound(c, kText.size()), 0);
  // Gives 0 when the output does not fit, which is why g is tested before inflate runs.
  size_t g = libdeflate_gzip_compress(c, kText.data(), kText.size(), buf.data(), buf.size());
  // The gzip member goes back through zlib, so both libraries read each other's output.
  uLongf zlen = static_cast<uLongf>(out.size());
  z_stream zs{};
  // Adding 16 makes zlib expect a gzip header and trailer: 16 + 15 = 31. The default setting
  // expects the zlib wrapper and would refuse this data.
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(buf.data());
  zs.avail_in = static_cast<uInt>(g);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(zlen);
  // One call is enough because out has room for the whole text. Z_STREAM_END also means that the
  // checksum and length in the gzip trailer matched.
  check(g > 0 && inflate(&zs, Z_FINISH) == Z_STREAM_END && zs.total_out == kText.size() &&
            out == kText,
        "libdeflate, zlib");
  inflateEnd(&zs);
  libdeflate_free_compressor(c);
  libdeflate_free_decompressor(d);

  // SHA-256 of "abc" (FIPS 180-2, appendix B.1).
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  static const unsigned char kAbcSha256[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                             0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                                             0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c,
                                             0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  // The length is compared first, so memcmp looks only at a full 32-byte digest.
  check(EVP_Digest("abc", 3, md, &mdLen, EVP_sha256(), nullptr) == 1 && mdLen == 32 &&
            std::memcmp(md, kAbcSha256, 32) == 0,
        "libcrypto SHA-256");

  curl_global_init(CURL_GLOBAL_DEFAULT);
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  // The nghttp2 version is null in a curl built without it, and printf must not get a null string.
  std::printf("curl %s, %s, nghttp2 %s\n", v->version, v->ssl_version,
              v->nghttp2_version != nullptr ? v->nghttp2_version : "none");
  bool httpsOnly = true;
  // The list ends with a null pointer. The loop goes on after an unexpected protocol, so the whole
  // list is printed.
  for (const char* const* p = v->protocols; *p != nullptr; ++p) {
    std::printf("  protocol %s\n", *p);
    if (std::strcmp(*p, "http") != 0 && std::strcmp(*p, "https") != 0) httpsOnly = false;
  }
  check((v->features & CURL_VERSION_SSL) != 0 && (v->features & CURL_VERSION_HTTP2) != 0,
        "curl with TLS and HTTP/2");
  check(httpsOnly, "curl speaks only HTTP(S)");
  CURL* h = curl_easy_init();
  // Setting the option fails if this curl lacks https, so the check covers more than creating the
  // handle.
  check(h != nullptr && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK,
        "curl handle");
  curl_easy_cleanup(h);
  curl_global_cleanup();
  return failures == 0 ? 0 : 1;
}
