// The process entry point, built once per embedded catalog.

#include <cstdlib>
#include <string_view>
#include <unistd.h>

#include "base/console.h"
#include "base/context.h"
#include "main/catalog.h"
#include "main/run.h"
#include "platform/process.h"

// The gzip member written by the build's embedding step.
extern const unsigned char embeddedCatalogBytes[];
extern const size_t embeddedCatalogBytesSize;

namespace quillmere {

Result<Catalog> loadCatalog() {
  return loadCatalogFrom(std::string_view(reinterpret_cast<const char*>(embeddedCatalogBytes),
                                          embeddedCatalogBytesSize));
}

}  // namespace quillmere

int main(int argc, char** argv) {
  using namespace quillmere;
  ignoreBrokenPipes();
  LineReader reader(STDIN_FILENO);
  bool bare = argc <= 1;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Context root;
  Error err;
  {
    InterruptWatch watch(root);
    err = run(root, args, reader);
  }
  if (err) writeErr("\nQuillmere: " + err.text() + "\n");
  if (bare) {
    writeOut("Press Enter to close. ");
    reader.readLine().error().ignore();  // any outcome, end of input included, ends the pause
  }
  return err ? EXIT_FAILURE : EXIT_SUCCESS;
}
