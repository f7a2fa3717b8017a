#include "parquet/codec.h"

#include <brotli/decode.h>
#include <libdeflate.h>
#include <lz4.h>
#include <snappy.h>
// The block-by-block interface (ZSTD_decompressContinue) is in the library of every build.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/format.h"
#include "base/scope_guard.h"
#include "parquet/metadata.h"

namespace quillmere {

namespace {

constexpr const char* kZstdNotStarted = "could not start ZSTD decoder";

// Largest expansion of a block format: snappy's best copy element turns 3 bytes into 64, an
// LZ4 match grows by 255 bytes per extra length byte. Stated sizes beyond that are lies.
constexpr size_t kSnappyMaxRatio = 22;
constexpr size_t kLz4MaxRatio = 256;
constexpr size_t kSlack = 64;

// A zstd page is decoded in one pass into a buffer of its stated size only when that size is
// at most this many times its input (or fits the buffer as it is): a damaged header that
// claims gigabytes must not allocate them before any output proves them. Real pages stay far
// below (sequential paper IDs compress about 22 to 1).
constexpr size_t kZstdOneShotRatio = 128;

// First buffer of a streamed codec; later the buffer doubles as output arrives.
constexpr size_t kFirstChunk = 64 * 1024;

Error corrupt(const char* codec) { return errorf("corrupt %s data", codec); }
Error tooLong(const char* codec) { return errorf("%s data is longer than its stated size", codec); }
Error tooShort(const char* codec) {
  return errorf("%s data is shorter than its stated size", codec);
}

// Output buffer of a streamed codec: holds at most size + 1 bytes, the extra byte telling
// output that runs past the stated size.
class GrowingOutput {
 public:
  // The buffer starts at all the capacity it already has (a reused page buffer often holds a
  // whole page, which lets a codec decode in one pass), or at a size from the input.
  GrowingOutput(PageBuffer& out, size_t size, size_t inSize) : out_(out), cap_(size + 1) {
    out_.reset(std::min(cap_, std::max({kFirstChunk, inSize * 4, out_.capacity()})));
  }
  // Free space after the produced bytes, growing the buffer when it is full; false when the
  // buffer already holds size + 1 bytes.
  bool room(size_t produced) {
    if (produced < out_.size()) return true;
    if (out_.size() >= cap_) return false;
    out_.resize(std::min(cap_, out_.size() * 2));
    return true;
  }
  char* at(size_t produced) { return out_.data() + produced; }
  size_t free(size_t produced) const { return out_.size() - produced; }
  // Checks the produced count against the stated size and trims the buffer to it.
  Error finish(size_t produced, const char* codec) {
    if (produced > cap_ - 1) return tooLong(codec);
    if (produced < cap_ - 1) return tooShort(codec);
    out_.resize(produced);
    return Error();
  }

 private:
  PageBuffer& out_;
  size_t cap_;
};

struct DeflateDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct ZstdDeleter {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

bool fitsOnePass(std::string_view in, size_t size, const PageBuffer& out) {
  return ZSTD_getFrameContentSize(in.data(), in.size()) == size &&
         size <= std::max(out.capacity(), in.size() * kZstdOneShotRatio);
}

Error zstdError(size_t rc) {
  return ZSTD_getErrorCode(rc) == ZSTD_error_dstSize_tooSmall ? tooLong("ZSTD") : corrupt("ZSTD");
}

}  // namespace

Error decompressSnappy(std::string_view in, size_t size, PageBuffer& out) {
  size_t stated = 0;
  if (!snappy::GetUncompressedLength(in.data(), in.size(), &stated)) return corrupt("SNAPPY");
  if (stated > size) return tooLong("SNAPPY");
  if (stated < size) return tooShort("SNAPPY");
  if (size > in.size() * kSnappyMaxRatio + kSlack) return corrupt("SNAPPY");
  out.reset(size);
  if (!snappy::RawUncompress(in.data(), in.size(), out.data())) return corrupt("SNAPPY");
  return Error();
}

Error decompressGzip(std::string_view in, size_t size, PageBuffer& out) {
  // One decompressor per thread: allocating one costs more than decoding a small page.
  thread_local std::unique_ptr<libdeflate_decompressor, DeflateDeleter> dec(
      libdeflate_alloc_decompressor());
  if (!dec) return Error::msg("could not start GZIP decoder");
  // A gzip member or a zlib stream, told apart by the gzip magic (zlib's inflate told them
  // apart from the header too); bytes after the first member or stream are not read.
  const bool gzip = in.size() >= 2 && static_cast<unsigned char>(in[0]) == 0x1f &&
                    static_cast<unsigned char>(in[1]) == 0x8b;
  // libdeflate decodes whole buffers only: a page that does not fit is decoded again into a
  // buffer twice as large (at most size + 1 bytes, the extra byte telling output past the
  // stated size), so a damaged header that claims gigabytes allocates no more than the data
  // proves, and a reused page buffer often holds a whole page at once.
  size_t cap = std::min(size + 1, std::max({kFirstChunk, in.size() * 4, out.capacity()}));
  for (;;) {
    out.reset(cap);
    size_t produced = 0;
    libdeflate_result rc = gzip
                               ? libdeflate_gzip_decompress_ex(dec.get(), in.data(), in.size(),
                                                               out.data(), cap, nullptr, &produced)
                               : libdeflate_zlib_decompress_ex(dec.get(), in.data(), in.size(),
                                                               out.data(), cap, nullptr, &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (produced > size) return tooLong("GZIP");
      if (produced < size) return tooShort("GZIP");
      out.resize(produced);
      return Error();
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) return corrupt("GZIP");
    if (cap > size) return tooLong("GZIP");
    cap = std::min(size + 1, cap * 2);
  }
}

Error decompressZstd(std::string_view in, size_t size, PageBuffer& out) {
  // One decoder context per thread: creating one costs more than decoding a small page.
  thread_local std::unique_ptr<ZSTD_DCtx, ZstdDeleter> ctx(ZSTD_createDCtx());
  if (!ctx) return Error::msg(kZstdNotStarted);
  ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
  if (fitsOnePass(in, size, out)) {
    // The frame states the page's size (writers do): decode in one pass straight into the page,
    // where streaming would decode into the context's window first whenever the buffer was
    // still smaller than the page, and copy from there. Output past the stated size is an
    // error of its own, and zstd checks the decoded size against the frame's.
    out.reset(size);
    size_t rc = ZSTD_decompressDCtx(ctx.get(), out.data(), size, in.data(), in.size());
    if (ZSTD_isError(rc)) return zstdError(rc);
    if (rc != size) return tooShort("ZSTD");
    return Error();
  }
  GrowingOutput buf(out, size, in.size());
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  size_t produced = 0;
  size_t rc = 1;
  while (input.pos < input.size || rc != 0) {
    if (!buf.room(produced)) return tooLong("ZSTD");
    ZSTD_outBuffer output{buf.at(produced), buf.free(produced), 0};
    size_t before = input.pos;
    rc = ZSTD_decompressStream(ctx.get(), &output, &input);
    if (ZSTD_isError(rc)) return corrupt("ZSTD");
    produced += output.pos;
    // A frame that still wants input once all of it is used was cut short.
    if (rc != 0 && input.pos == input.size && output.pos == 0 && before == input.pos) {
      return tooShort("ZSTD");
    }
  }
  return buf.finish(produced, "ZSTD");
}

Error decompressBrotli(std::string_view in, size_t size, PageBuffer& out) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return Error::msg("could not start BROTLI decoder");
  GrowingOutput buf(out, size, in.size());
  size_t availIn = in.size();
  const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(in.data());
  size_t produced = 0;
  for (;;) {
    if (!buf.room(produced)) return tooLong("BROTLI");
    size_t availOut = buf.free(produced);
    uint8_t* nextOut = reinterpret_cast<uint8_t*>(buf.at(produced));
    BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(state.get(), &availIn, &nextIn, &availOut, &nextOut, nullptr);
    produced = static_cast<size_t>(reinterpret_cast<char*>(nextOut) - buf.at(0));
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return tooShort("BROTLI");
    if (rc == BROTLI_DECODER_RESULT_ERROR) return corrupt("BROTLI");
  }
  return buf.finish(produced, "BROTLI");
}

Error decompressLz4Raw(std::string_view in, size_t size, PageBuffer& out) {
  if (size > in.size() * kLz4MaxRatio + kSlack || size > INT32_MAX || in.size() > INT32_MAX) {
    return corrupt("LZ4_RAW");
  }
  out.reset(size);
  int n = LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(in.size()),
                              static_cast<int>(size));
  if (n < 0) return corrupt("LZ4_RAW");
  if (static_cast<size_t>(n) != size) return tooShort("LZ4_RAW");
  return Error();
}

Error decompressLz4(std::string_view in, size_t size, PageBuffer& out) {
  if (size > in.size() * kLz4MaxRatio + kSlack || size > INT32_MAX || in.size() > INT32_MAX) {
    return corrupt("LZ4");
  }
  out.reset(size);
  // Hadoop framing: the blocks must fill the page exactly, or the data is taken as one raw
  // block instead (the form other writers use for this codec).
  auto be32 = [](const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
  };
  size_t pos = 0, produced = 0;
  bool framed = in.size() >= 8;
  while (framed && in.size() - pos >= 8) {
    uint32_t blockSize = be32(in.data() + pos);
    uint32_t packedSize = be32(in.data() + pos + 4);
    pos += 8;
    if (packedSize > in.size() - pos || blockSize > size - produced) {
      framed = false;
      break;
    }
    int n = LZ4_decompress_safe(in.data() + pos, out.data() + produced,
                                static_cast<int>(packedSize), static_cast<int>(blockSize));
    if (n < 0 || static_cast<uint32_t>(n) != blockSize) {
      framed = false;
      break;
    }
    pos += packedSize;
    produced += blockSize;
  }
  if (framed && pos == in.size() && produced == size) return Error();
  int n = LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(in.size()),
                              static_cast<int>(size));
  if (n < 0) return corrupt("LZ4");
  if (static_cast<size_t>(n) != size) return tooShort("LZ4");
  return Error();
}

struct ZstdPage::Context {
  std::unique_ptr<ZSTD_DCtx, ZstdDeleter> dctx{ZSTD_createDCtx()};
};

ZstdPage::ZstdPage() = default;
ZstdPage::~ZstdPage() = default;
ZstdPage::ZstdPage(ZstdPage&&) noexcept = default;
ZstdPage& ZstdPage::operator=(ZstdPage&&) noexcept = default;

bool ZstdPage::suits(std::string_view in, size_t size, const PageBuffer& out) {
  return fitsOnePass(in, size, out);
}

Error ZstdPage::start(std::string_view in, size_t size, PageBuffer& out) {
  if (!ctx_) ctx_ = std::make_unique<Context>();
  if (!ctx_->dctx) return Error::msg(kZstdNotStarted);
  if (ZSTD_isError(ZSTD_decompressBegin(ctx_->dctx.get()))) return corrupt("ZSTD");
  out.reset(size);
  in_ = in;
  used_ = 0;
  out_ = out.data();
  size_ = size;
  produced_ = 0;
  return Error();
}

Result<bool> ZstdPage::step() {
  ZSTD_DCtx* d = ctx_->dctx.get();
  size_t want = ZSTD_nextSrcSizeToDecompress(d);
  if (want == 0) {
    // A frame has ended; bytes after it are further frames, as in a whole-page decode.
    if (used_ == in_.size()) return false;
    if (ZSTD_isError(ZSTD_decompressBegin(d))) return corrupt("ZSTD");
    want = ZSTD_nextSrcSizeToDecompress(d);
  }
  if (want > in_.size() - used_) return corrupt("ZSTD");  // a frame cut short, as zstd says
  // The blocks are decoded one after another into one buffer, where each finds the window of
  // the ones before it.
  size_t rc =
      ZSTD_decompressContinue(d, out_ + produced_, size_ - produced_, in_.data() + used_, want);
  if (ZSTD_isError(rc)) return zstdError(rc);
  used_ += want;
  produced_ += rc;
  return true;
}

Error ZstdPage::more(size_t n) {
  while (produced_ < n) {
    Result<bool> stepped = step();
    if (!stepped.ok()) return stepped.error();
    if (!*stepped) return tooShort("ZSTD");
  }
  return Error();
}

Error ZstdPage::finish() {
  for (;;) {
    Result<bool> stepped = step();
    if (!stepped.ok()) return stepped.error();
    if (!*stepped) break;
  }
  return produced_ == size_ ? Error() : tooShort("ZSTD");
}

bool isSupportedCodec(int32_t codec) {
  return codec >= 0 && codec <= static_cast<int32_t>(Codec::kLz4Raw) &&
         codec != static_cast<int32_t>(Codec::kLzo);
}

Error decompress(int32_t codec, std::string_view in, size_t size, PageBuffer& out) {
  if (!isSupportedCodec(codec)) return errorf("unsupported compression codec %s", codecName(codec));
  if (in.empty() && size == 0) {
    // An empty body (a v2 page of nulls only) has nothing to decode in any codec.
    out.clear();
    return Error();
  }
  switch (static_cast<Codec>(codec)) {
    case Codec::kSnappy: return decompressSnappy(in, size, out);
    case Codec::kGzip: return decompressGzip(in, size, out);
    case Codec::kZstd: return decompressZstd(in, size, out);
    case Codec::kBrotli: return decompressBrotli(in, size, out);
    case Codec::kLz4: return decompressLz4(in, size, out);
    case Codec::kLz4Raw: return decompressLz4Raw(in, size, out);
    default: break;
  }
  if (in.size() != size) return Error::msg(kPageSizesDiffer);
  out.assign(in);
  return Error();
}

}  // namespace quillmere
