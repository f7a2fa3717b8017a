/*
 * Puts a 64 MiB ext4 image on a 16 MiB tmpfs, so that ext4 sees free blocks its store has no room
 * for. The constructor mounts the tmpfs, makes the image and mounts it, leaving a reason in why_
 * at the step that fails. fill() then uses up the tmpfs, free() gives the room back, and mounts_
 * tells the destructor what to unmount.
 */
#include "support/failing_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace quillmere::test {

namespace fs = std::filesystem;

namespace {
bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}
}  // namespace

FailingDisk::FailingDisk() {
  fs::create_directories(backing());
  fs::create_directories(path());
  if (::mount("tmpfs", backing().c_str(), "tmpfs", 0, "size=16m") != 0) {
    why_ = "mounting a tmpfs is not permitted here (needs CAP_SYS_ADMIN)";
    return;
  }
  mounts_ = 1;
  writeFile(image(), "");
  fs::resize_file(image(), 64 << 20);  // sparse: the tmpfs holds only what is written
  if (!shell("mkfs.ext4 -q -F -O ^has_journal -E nodiscard " + image())) {
    why_ = "mkfs.ext4 cannot make the test file system";
    return;
  }
  if (!mount()) why_ = "no loop device can be set up here";
}

FailingDisk::~FailingDisk() {
  // The disk goes first because its image lies on the tmpfs; MNT_DETACH detaches each even while
  // files are open.
  if (mounts_ == 2) ::umount2(path().c_str(), MNT_DETACH);
  if (mounts_ >= 1) ::umount2(backing().c_str(), MNT_DETACH);
}

void FailingDisk::fill() {
  int dir = ::open(path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(::syncfs(dir), 0);
  ::close(dir);
  int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

void FailingDisk::free() { fs::remove(filler()); }

void FailingDisk::remount() {
  ASSERT_EQ(::umount(path().c_str()), 0);
  // If mounting fails below, the destructor has only the tmpfs left to unmount.
  mounts_ = 1;
  ASSERT_TRUE(mount());
}

bool FailingDisk::mount() {
  if (!shell("mount -o loop " + image() + " " + path())) return false;
  mounts_ = 2;
  return true;
}

}  // namespace quillmere::test
