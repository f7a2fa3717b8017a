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
#include <string_view>

#include "base/error.h"
#include "parquet/buffer.h"

namespace quillmere {

Error decompressSnappy(std::string_view in, size_t size, PageBuffer& out);
Error decompressGzip(std::string_view in, size_t size, PageBuffer& out);
Error decompressZstd(std::string_view in, size_t size, PageBuffer& out);
Error decompressBrotli(std::string_view in, size_t size, PageBuffer& out);
// LZ4_RAW: one raw LZ4 block.
Error decompressLz4Raw(std::string_view in, size_t size, PageBuffer& out);
// LZ4 (the older codec): Hadoop framing (blocks of a big-endian uncompressed size and
// compressed size, then the raw block), falling back to one raw block as some writers emit.
Error decompressLz4(std::string_view in, size_t size, PageBuffer& out);

// True for the codecs decompress handles: all but LZO and unknown values.
bool isSupportedCodec(int32_t codec);

// Dispatches on the Codec value. UNCOMPRESSED copies (and requires in.size() == size).
Error decompress(int32_t codec, std::string_view in, size_t size, PageBuffer& out);

}  // namespace quillmere
