#pragma once
// Page decompression, one function per codec. Each takes a compressed page body and the exact
// uncompressed size the page header states, and leaves exactly that many bytes in out (whose
// earlier contents are replaced; its capacity is reused, and nothing is zero-filled first).
// Output that would come out longer or shorter than the stated size is an error, so a page
// cannot overrun its buffer, and the buffer
// grows only as far as real output reaches (streamed codecs) or as far as the codec's largest
// possible expansion of the input allows, so a lying size in a header cannot force a large
// allocation.
//
// Errors are plain messages naming the codec: "corrupt SNAPPY data", "corrupt GZIP data", ...,
// "%s data is longer than its stated size", "%s data is shorter than its stated size", and
// "unsupported compression codec %s" for LZO and unknown codecs.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "parquet/buffer.h"

namespace quillmere {

// The message of a page whose stored size is not the size its header states.
inline constexpr const char* kPageSizesDiffer = "uncompressed page sizes differ";

Error decompressSnappy(std::string_view in, size_t size, PageBuffer& out);
Error decompressGzip(std::string_view in, size_t size, PageBuffer& out);
Error decompressZstd(std::string_view in, size_t size, PageBuffer& out);
Error decompressBrotli(std::string_view in, size_t size, PageBuffer& out);
// LZ4_RAW: one raw LZ4 block.
Error decompressLz4Raw(std::string_view in, size_t size, PageBuffer& out);
// LZ4 (the older codec): Hadoop framing (blocks of a big-endian uncompressed size and
// compressed size, then the raw block), falling back to one raw block as some writers emit.
Error decompressLz4(std::string_view in, size_t size, PageBuffer& out);

// A zstd page body decompressed block by block (128 KiB at most) as its values are read,
// straight into its page buffer. A decoder that reads each value soon after its block is
// decompressed finds it in the processor's cache, where a page decompressed whole (tens of
// megabytes for a column of abstracts) has long sent its first bytes on to main memory by the
// time they are read. Reused from page to page, with its decoder context.
class ZstdPage {
 public:
  ZstdPage();
  ~ZstdPage();
  ZstdPage(ZstdPage&&) noexcept;
  ZstdPage& operator=(ZstdPage&&) noexcept;

  // Whether a page body can be read this way: one whose frame states the page's size, as
  // writers write them, within the bound on allocation that decompressZstd keeps.
  static bool suits(std::string_view in, size_t size, const PageBuffer& out);
  // Sizes out to the page's size (no byte of it decoded yet) and starts on the body, which
  // must outlive the reading as out must.
  Error start(std::string_view in, size_t size, PageBuffer& out);
  // Decompresses until the page's first n bytes (n at most its size) are there.
  Error need(size_t n) { return n <= produced_ ? Error() : more(n); }
  // Bytes of the page decoded so far.
  size_t available() const { return produced_; }
  // Decompresses the rest of the body and checks that it held exactly the page. The errors
  // of decompressZstd, as they all are.
  Error finish();

 private:
  Error more(size_t n);
  // Decodes the body's next piece (a header or a block); false once the body is used up.
  Result<bool> step();

  struct Context;
  std::unique_ptr<Context> ctx_;
  std::string_view in_;
  size_t used_ = 0;  // bytes of in_ decoded
  char* out_ = nullptr;
  size_t size_ = 0;
  size_t produced_ = 0;
};

// True for the codecs decompress handles: all but LZO and unknown values.
bool isSupportedCodec(int32_t codec);

// Dispatches on the Codec value. UNCOMPRESSED copies (and requires in.size() == size).
Error decompress(int32_t codec, std::string_view in, size_t size, PageBuffer& out);

}  // namespace quillmere
