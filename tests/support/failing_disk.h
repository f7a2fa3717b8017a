#pragma once
// A disk on which writes succeed and the write-back fails, for the paths that must notice a
// flush that did not reach the disk.

#include <string>

#include "support/temp_dir.h"

namespace quillmere::test {

// On Linux: ext4 without a journal on a loop device whose sparse backing file lies on a small
// tmpfs, which fill() fills up. Needs root (mounts, loop devices) and mkfs.ext4. Windows has no
// such disk to make without a virtual disk driver. why() says what was missing, empty when the
// disk is there.
class FailingDisk {
 public:
  FailingDisk();
  ~FailingDisk();
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;
  const std::string& why() const { return why_; }
  std::string path() const { return at_.sub("disk"); }

  // Writes what the file system holds so far, then fills the backing store to the last byte.
  void fill();
  void free();
  // Mounts the file system again, so that what is read afterwards comes from the disk.
  void remount();

 private:
  std::string backing() const { return at_.sub("backing"); }
  std::string image() const { return at_.sub("backing/disk.img"); }
  std::string filler() const { return at_.sub("backing/filler"); }
  bool mount();

  TempDir at_;
  int mounts_ = 0;  // 1: the backing store is mounted; 2: the disk on it as well
  std::string why_;
};

}  // namespace quillmere::test
