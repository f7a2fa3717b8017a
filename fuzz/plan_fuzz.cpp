// Plan file decoding against a small catalog.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "main/selection.h"

// Hands the raw input to decodePlan with a one-collection catalog, built on the first call and
// reused by later ones; the outcome is dropped, whether plan or error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const quillmere::Catalog catalog = [] {
    quillmere::Catalog c;
    c.Hash = std::string(64, 'a');
    quillmere::Group g;
    g.ID = "first";
    g.Tier = 1;
    g.Files.resize(1);
    c.Groups = {g};
    return c;
  }();
  quillmere::decodePlan(catalog, std::string_view(reinterpret_cast<const char*>(data), size))
      .error()
      .ignore();
  return 0;
}
