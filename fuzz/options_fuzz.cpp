// The option parser over argument lists separated by NUL bytes, and the integer syntax.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/console.h"
#include "main/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    quillmere::setConsoleFds({-1, -1});  // the parser's error lines and help go nowhere
    return true;
  }();
  (void)quiet;
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  quillmere::Options opts;
  quillmere::parseOptions(args, opts).error().ignore();
  quillmere::parseOptionInteger(args.front()).error().ignore();
  return 0;
}
