// The Windows form of temp_dir.cpp: no mkdtemp, and permission bits are what the C runtime
// derives from the read-only attribute.
#include "support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <sys/stat.h>

#include <windows.h>
#include <gtest/gtest.h>

namespace quillmere::test {

TempDir::TempDir() {
  // Shared by all objects in the process, so two folders made within one clock tick still differ;
  // the process id separates programs running at once.
  static std::atomic<unsigned> counter{0};
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto p = base / ("quillmere-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                     std::to_string(counter++) + "-" + std::to_string(::GetTickCount64()));
    std::error_code ec;
    // Returns false for a folder that already exists, so only one made by this very call is taken.
    // Otherwise the next attempt tries a new counter value.
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
  ADD_FAILURE() << "cannot make a temporary folder";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors go into ec, as a destructor must not throw.
  std::filesystem::remove_all(path_, ec);
}

mode_t currentUmask() {
  // Reading the mask means setting it, so the old value is restored at once.
  int m = ::_umask(022);
  ::_umask(m);
  return static_cast<mode_t>(m);
}

mode_t bitsOf(const std::string& path) {
  struct _stat64 st;
  EXPECT_EQ(::_stat64(path.c_str(), &st), 0) << path;
  // Keeps the nine permission bits: 0100666 becomes 0666.
  return static_cast<mode_t>(st.st_mode & 0777);
}

void expectBits(const std::string& path, mode_t) {
  EXPECT_NE(bitsOf(path) & 0200, 0) << path << " is read-only";
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Shares every access, as the program's own handles do: the C runtime's fopen does not share
// deletion, so it could not read a file the program holds open (which asked for DELETE).
std::string readFile(const std::string& path) {
  HANDLE h = ::CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string s;
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  ::CloseHandle(h);
  return s;
}

}  // namespace quillmere::test
