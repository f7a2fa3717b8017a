// Windows has no fork, so no copy of the test process can run a body under a limit that would
// harm the test process itself; the tests that need one skip (childrenCanBeLimited).
#include "support/child.h"

namespace quillmere::test {

bool childrenCanBeLimited() { return false; }

std::string inChild(const std::function<std::string()>&) {
  return "no child processes on this system";
}

bool limitAddressSpaceGrowth(size_t) { return false; }

}  // namespace quillmere::test
