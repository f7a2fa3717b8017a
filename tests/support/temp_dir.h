#pragma once
// A fresh directory under the system's temporary folder, removed with everything in it.

#include <string>
#include <sys/types.h>

namespace quillmere::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The process's file-creation mask, read without changing it.
mode_t currentUmask();
// The permission bits of the entry at path (not following a final link).
mode_t bitsOf(const std::string& path);
// Checks that the entry at path has exactly the permission bits given. Windows keeps no such
// bits (the C runtime derives them from the read-only attribute): there the entry must only be
// writable by its owner, as every entry the program makes is.
void expectBits(const std::string& path, mode_t bits);

// Writes bytes to a file (creating parents is the caller's job); fails the test on error.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace quillmere::test
