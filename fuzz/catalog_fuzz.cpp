// The catalog decoder and its checks over arbitrary JSON bytes, and the gzip loader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "main/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quillmere::decodeCatalog(bytes).error().ignore();  // only crashes and leaks matter here
  quillmere::loadCatalogFrom(bytes).error().ignore();
  return 0;
}
