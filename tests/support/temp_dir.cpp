/*
 * Makes a private folder for one test and removes it with its contents when the object dies,
 * beside helpers that read, write and check files. Failures to make, write or stat fail the
 * running test, while readFile gives an empty string for a file it cannot open.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace quillmere::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillmere-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A link counts as a folder when its target is one; skipping links keeps the change of mode
    // inside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

mode_t currentUmask() {
  // umask can only be read by setting it, so the old value is put back at once.
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

mode_t bitsOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void expectBits(const std::string& path, mode_t bits) { EXPECT_EQ(bitsOf(path), bits) << path; }

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace quillmere::test
