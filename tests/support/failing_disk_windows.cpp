// Windows makes no disk whose write-back fails without a virtual disk driver; the tests that
// need one skip with the reason.
#include "support/failing_disk.h"

namespace quillmere::test {

FailingDisk::FailingDisk() {
  why_ = "a disk whose write-back fails needs a loop device, which Windows does not have";
}
FailingDisk::~FailingDisk() = default;
void FailingDisk::fill() {}
void FailingDisk::free() {}
void FailingDisk::remount() {}
bool FailingDisk::mount() { return mounts_ == 2; }  // nothing was ever mounted

}  // namespace quillmere::test
