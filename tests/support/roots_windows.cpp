// Where the Windows tests find the source and build folders. They are cross-built on Linux and
// run under Wine, which shows the Linux file system as drive Z:.
#include <string>

#include "support/run_program.h"

namespace quillmere::test {

namespace {
std::string onDriveZ(std::string path) { return path.starts_with("/") ? "Z:" + path : path; }
}  // namespace

std::string buildRoot() { return onDriveZ(QUILLMERE_BUILD_DIR); }
std::string sourceRoot() { return onDriveZ(QUILLMERE_SOURCE_DIR); }

}  // namespace quillmere::test
