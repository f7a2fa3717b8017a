// Source descriptions are written by hand: any text must give a description or a clean error,
// and the checks of a decoded one must finish whatever it holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "source_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quillmere::Result<quillmere::Catalog> source = quillmere::readSourceText(text);
  if (source.ok()) (void)quillmere::checkSource(*source, {"a", "b", "a", ""});
  return 0;
}
