// Times preflight over a selection of 8,736 files in 312 directories, most of them present as
// sparse files of their catalog sizes (some as partial files, some missing), next to
// `find Library -type f | wc -l` on the same tree, and prints both and their ratio. find can
// answer -type from the directory entries alone, without a stat per file; the second peer,
// `find Library -type f -printf '%s\n' | wc -l`, reads every file's size as preflight does.
//
//   bench_preflight [rounds]     (default 15; the tree is made in a fresh temporary folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "library/preflight.h"
#include "platform/confined_resolver.h"

namespace fs = std::filesystem;
using quillmere::File;
using quillmere::Selection;

namespace {

constexpr int kGroups = 12;
constexpr int kDirsPerGroup = 26;
constexpr int kFilesPerDir = 28;  // 12 * 26 * 28 = 8,736 files

bool makeSparse(const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, size) == 0;
  return ::close(fd) == 0 && ok;
}

double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double timeMs(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string dest = (fs::temp_directory_path() / "quillmere-bench-XXXXXX").string();
  if (::mkdtemp(dest.data()) == nullptr) return 1;
  const std::string lib = dest + "/Library";

  std::deque<File> files;  // the records the selection refers to
  Selection s;
  int present = 0, partial = 0;
  uint64_t seed = 88172645463325252ull;
  for (int g = 0; g < kGroups; ++g) {
    for (int d = 0; d < kDirsPerGroup; ++d) {
      char dir[64];
      std::snprintf(dir, sizeof dir, "group-%02d/part-%02d", g, d);
      fs::create_directories(lib + "/" + dir);
      for (int f = 0; f < kFilesPerDir; ++f) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        File file;
        file.Path = std::string(dir) + "/file-" + std::to_string(f) + ".bin";
        file.Size = static_cast<int64_t>(seed % 200'000'000) + 1;
        const std::string at = lib + "/" + file.Path;
        // 90% complete, 5% partial, 5% not started.
        int kind = static_cast<int>(seed % 20);
        bool made = true;
        if (kind < 18) {
          made = makeSparse(at, file.Size), ++present;
        } else if (kind == 18) {
          made = makeSparse(at + ".part", file.Size / 2), ++partial;
        }
        if (!made) {
          std::fprintf(stderr, "cannot make %s\n", at.c_str());
          return 1;
        }
        s.Bytes += file.Size;
        s.Files.emplace_back(files.emplace_back(std::move(file)));
      }
    }
  }
  std::printf("selection: %zu files in %d directories (%d present, %d partial)\n", s.Files.size(),
              kGroups * (kDirsPerGroup + 1), present, partial);

  const std::string peer = "find '" + lib + "' -type f | wc -l > /dev/null";
  const std::string sizedPeer = "find '" + lib + "' -type f -printf '%s\\n' | wc -l > /dev/null";
  std::vector<double> kernel, walk, find, sizedFind;
  for (int r = 0; r < rounds; ++r) {
    for (bool forced : {false, true}) {
      quillmere::forceWalkResolver(forced);
      double ms = timeMs([&] {
        auto space = quillmere::preflight(dest, s);
        if (!space.ok()) {
          std::fprintf(stderr, "preflight: %s\n", space.error().text().c_str());
          std::exit(1);
        }
      });
      (forced ? walk : kernel).push_back(ms);
    }
    find.push_back(timeMs([&] {
      if (std::system(peer.c_str()) != 0) std::exit(1);
    }));
    sizedFind.push_back(timeMs([&] {
      if (std::system(sizedPeer.c_str()) != 0) std::exit(1);
    }));
  }
  quillmere::forceWalkResolver(false);
  fs::remove_all(dest);

  double k = medianMs(kernel), w = medianMs(walk), f = medianMs(find), sf = medianMs(sizedFind);
  std::printf("median of %d rounds, warm cache\n", rounds);
  std::printf("preflight (%s resolver):            %8.2f ms\n",
              quillmere::activeResolver() == quillmere::Resolver::kKernel ? "kernel" : "walk", k);
  std::printf("preflight (walk resolver):              %8.2f ms\n", w);
  std::printf("find Library -type f | wc -l:           %8.2f ms\n", f);
  std::printf("find Library -type f -printf | wc -l:   %8.2f ms\n", sf);
  std::printf("ratio preflight/find: %.2f (walk: %.2f); against the sizing find: %.2f\n", k / f,
              w / f, k / sf);
  return 0;
}
