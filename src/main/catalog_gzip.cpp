/*
 * Inflates a single gzip member into a new buffer with room for the JSON reader's padding. The
 * trailer's length field suggests the first capacity, and gunzip starts over with twice as much
 * whenever the output does not fit. Success also requires that the member uses up the whole input.
 */
#include "main/catalog_gzip.h"

#include <algorithm>
#include <cstring>

#include <libdeflate.h>
#include <simdjson.h>

#include "base/scope_guard.h"

namespace quillmere {

namespace {

constexpr size_t kMaxCatalogBytes = size_t{1} << 31;
constexpr size_t kMaxDeflateRatio = 1032;

}  // namespace

bool isGzip(std::string_view gz) {
  return gz.size() >= 18 && static_cast<unsigned char>(gz[0]) == 0x1f &&
         static_cast<unsigned char>(gz[1]) == 0x8b;
}

size_t inflatedSizeHint(std::string_view gz) {
  const auto* tail = reinterpret_cast<const unsigned char*>(gz.data() + gz.size() - 4);
  // The length is stored low byte first, so 00 10 00 00 reads as 4096 and gives 4097. The added
  // byte keeps an empty text from giving capacity 0, which doubling could not grow.
  size_t hint =
      (tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<size_t>(tail[3]) << 24)) + 1;
  return std::min(hint, gz.size() * kMaxDeflateRatio);
}

Result<Inflated> gunzip(std::string_view gz) {
  if (!isGzip(gz)) return Error::msg("gzip: invalid header");
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  if (dec == nullptr) return Error::msg("gzip: cannot initialise");
  ScopeGuard freeDecompressor([&] { libdeflate_free_decompressor(dec); });
  // The hint sizes the buffer, so an intact member inflates in one call.
  size_t capacity = inflatedSizeHint(gz);
  for (;;) {
    Inflated out{std::make_unique_for_overwrite<char[]>(capacity + simdjson::SIMDJSON_PADDING), 0};
    size_t consumed = 0;
    libdeflate_result rc = libdeflate_gzip_decompress_ex(
        dec, gz.data(), gz.size(), out.buffer.get(), capacity, &consumed, &out.size);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (consumed != gz.size()) return Error::msg("gzip: unexpected data after the member");
      // The reader may load the padding (never use it); it is cleared so that it is defined.
      std::memset(out.buffer.get() + out.size, 0, simdjson::SIMDJSON_PADDING);
      return out;
    }
    if (rc == LIBDEFLATE_SHORT_OUTPUT) return Error::unexpectedEof();
    // The limit is tested before doubling, so a last attempt may use a capacity above it; without
    // it, a wrong hint could keep the loop allocating.
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || capacity > kMaxCatalogBytes) {
      return Error::msg("gzip: invalid data (damaged member or checksum)");
    }
    capacity *= 2;
  }
}

}  // namespace quillmere
