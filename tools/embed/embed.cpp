// Build-time tool: compresses a catalog into one gzip member (deflate, no file name) and writes
// a C++ source that defines the member as a byte array. The member is first loaded as the
// program loads it, so a catalog that the program would refuse never becomes an executable.
//   quillmere_embed [--unchecked] <input> <output.cpp> <symbol>
// --unchecked skips the load, for the test program that proves the refusal at run time.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include <zlib.h>

#include "base/hexsum.h"
#include "main/catalog.h"

int main(int argc, char** argv) {
  bool checked =
      argc > 1 && std::string_view(argv[1]) == "--unchecked" ? (++argv, --argc, false) : true;
  if (argc != 4) {
    std::cerr << "usage: quillmere_embed [--unchecked] <input> <output.cpp> <symbol>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "quillmere_embed: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string data = ss.str();

  z_stream zs{};
  // windowBits 15 + 16 writes a gzip wrapper with a minimal header (no name, time 0).
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return 1;
  out.resize(zs.total_out);
  deflateEnd(&zs);

  if (checked) {
    quillmere::Result<quillmere::Catalog> loaded = quillmere::loadCatalogFrom(out);
    if (!loaded.ok()) {
      quillmere::Error why = quillmere::explainCatalog(data);
      std::cerr << "quillmere_embed: " << argv[1] << " is not a catalog the program loads: "
                << (why ? why.text() : loaded.error().text()) << "\n";
      return 1;
    }
    if (loaded->Hash != quillmere::hexsum(data)) {
      std::cerr << "quillmere_embed: the compressed catalog does not give back " << argv[1] << "\n";
      return 1;
    }
  }

  std::string tmp = std::string(argv[2]) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "// Generated from %s; do not edit.\n#include <cstddef>\n", argv[1]);
  std::fprintf(f, "extern const unsigned char %s[];\nextern const size_t %sSize;\n", argv[3],
               argv[3]);
  std::fprintf(f, "alignas(16) const unsigned char %s[] = {\n", argv[3]);
  for (size_t i = 0; i < out.size(); ++i) {
    std::fprintf(f, "%u,%s", static_cast<unsigned char>(out[i]), i % 24 == 23 ? "\n" : "");
  }
  std::fprintf(f, "};\nconst size_t %sSize = %zu;\n", argv[3], out.size());
  if (std::fclose(f) != 0) return 1;
  return std::rename(tmp.c_str(), argv[2]) == 0 ? 0 : 1;
}
