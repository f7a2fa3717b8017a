// Whether a line appended on a synchronous handle waits for a flush that another thread runs on
// the same handle, against a flush on a second handle to the file (what OpenFile::sync does on
// Windows): for 2 s per round a thread flushes without pause while the main thread appends
// 100-byte lines and times each; prints the write latencies of both and the ratio of their
// 99th percentiles (same handle / second handle). Windows serialises the requests on one
// synchronous file object; Wine does not, so under Wine the ratio stays near 1.
//   x86_64-w64-mingw32-g++-posix -O2 -std=c++20 -municode -static -o
//     build-windows/flush_queue.exe bench/windows/flush_queue.cpp
//   build-windows/wine-run build-windows/flush_queue.exe 'Z:\tmp\flush_queue.jsonl'
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

HANDLE openAppend(const wchar_t* path) {
  return ::CreateFileW(path, GENERIC_READ | FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       0, nullptr);
}

// The 99th percentile of the write latencies, in microseconds.
double round(const wchar_t* path, bool second) {
  HANDLE w = openAppend(path);
  HANDLE f = second ? ::ReOpenFile(w, FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0)
                    : w;
  std::atomic<bool> stop{false};
  long flushes = 0;
  std::thread flusher([&] {
    while (!stop) {
      ::FlushFileBuffers(f);
      ++flushes;
    }
  });
  std::vector<double> us;
  char line[100];
  std::memset(line, 'x', sizeof line);
  line[99] = '\n';
  for (auto end = Clock::now() + std::chrono::seconds(2); Clock::now() < end;) {
    auto t0 = Clock::now();
    DWORD n = 0;
    ::WriteFile(w, line, sizeof line, &n, nullptr);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  stop = true;
  flusher.join();
  std::sort(us.begin(), us.end());
  double p99 = us[us.size() * 99 / 100];
  std::printf("%-28s %8zu writes %6ld flushes   median %7.1f us  p99 %7.1f us  max %8.1f us\n",
              second ? "flush on a second handle" : "flush on the same handle", us.size(), flushes,
              us[us.size() / 2], p99, us.back());
  if (second) ::CloseHandle(f);
  ::CloseHandle(w);
  return p99;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: flush_queue.exe <file to append to>\n", stderr);
    return 2;
  }
  double same = 0, apart = 0;
  for (int i = 0; i < 2; ++i) {
    same = std::max(same, round(argv[1], false));
    apart = std::max(apart, round(argv[1], true));
  }
  ::DeleteFileW(argv[1]);
  std::printf("p99 ratio same handle / second handle: %.2f\n", same / apart);
  return 0;
}
