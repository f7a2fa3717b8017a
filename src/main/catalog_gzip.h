#pragma once
// The catalog's gzip member, inflated in one call into a buffer that carries the JSON reader's
// padding.

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace quillmere {

// Decompressed bytes followed by the JSON reader's padding (zeroed). The buffer is left
// uninitialised before the inflater writes it: zero-filling 3 MB that the inflater overwrites
// at once would be a second pass over the whole buffer.
struct Inflated {
  std::unique_ptr<char[]> buffer;
  size_t size = 0;
  std::string_view bytes() const { return std::string_view(buffer.get(), size); }
};

// Whether gz begins like a gzip member and is long enough to hold its header and trailer.
bool isGzip(std::string_view gz);

// The size of a gzip member's text from its trailer's length field (the size modulo 2^32), at
// least one byte. Only a hint: a damaged one gives no more than deflate can expand to (at most
// 1032 bytes out for one byte in). gz must pass isGzip.
size_t inflatedSizeHint(std::string_view gz);

// Decompresses exactly one gzip member; damaged data, a bad trailer or bytes after the
// member are errors ("gzip: invalid header", "gzip: invalid data (damaged member or
// checksum)", "gzip: unexpected data after the member", the end-of-file error).
Result<Inflated> gunzip(std::string_view gz);

}  // namespace quillmere
