#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/scope_guard.h"
#include "base/thread.h"
#include "platform/syserror.h"

namespace quillmere {

Result<std::string> programFolder() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return sysError("readlink", "/proc/self/exe", errno);
  buf.resize(static_cast<size_t>(n));
  auto slash = buf.rfind('/');
  return slash == 0 ? std::string("/") : buf.substr(0, slash);
}

Result<std::optional<std::string>> readSmallFile(const std::string& path, int64_t limit) {
  // Non-blocking, because opening a FIFO for reading otherwise waits for a writer: forever, and
  // deaf to Ctrl+C. Nothing is read before the type check below, and reads of a regular file
  // never wait whatever the flag says.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return sysError("open", path, errno);
  ScopeGuard closer([&] { ::close(fd); });
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit)
    return std::optional<std::string>();
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read", path, errno);
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(bytes.size()) > limit)
      return std::optional<std::string>();  // grew while read
  }
  return std::optional<std::string>(std::move(bytes));
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ignoreBrokenPipes() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

std::string_view osName() { return "linux"; }

std::string_view archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

// The handler writes one byte to a pipe; a watcher thread reads it and cancels the context.
struct InterruptWatch::State {
  Context ctx;
  int pipe[2] = {-1, -1};
  std::thread watcher;
};

namespace {
std::atomic<int> interruptPipe{-1};
void onSignal(int) {
  int fd = interruptPipe.load();
  if (fd >= 0) {
    char b = 1;
    ssize_t ignored = ::write(fd, &b, 1);
    (void)ignored;  // a full pipe already holds a pending interrupt
  }
}
}  // namespace

InterruptWatch::InterruptWatch(const Context& ctx) : state_(new State{ctx, {-1, -1}, {}}) {
  if (::pipe2(state_->pipe, O_CLOEXEC) != 0)
    return;  // without a pipe, interrupts keep their default
  interruptPipe.store(state_->pipe[1]);
  State* s = state_;
  Result<std::thread> watcher = startThread("the interrupt watcher", [s] {
    char b;
    for (;;) {
      ssize_t n = ::read(s->pipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // closed, or the stop byte
      s->ctx.cancel();
    }
  });
  if (!watcher.ok()) {  // no thread to be had (a tight limit): interrupts keep their default
    interruptPipe.store(-1);
    ::close(s->pipe[0]);
    ::close(s->pipe[1]);
    s->pipe[0] = s->pipe[1] = -1;
    return;
  }
  s->watcher = std::move(*watcher);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
}

InterruptWatch::~InterruptWatch() {
  if (state_->pipe[1] >= 0) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    interruptPipe.store(-1);
    char stop = 0;
    while (::write(state_->pipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    state_->watcher.join();
    ::close(state_->pipe[0]);
    ::close(state_->pipe[1]);
  }
  delete state_;
}

// glibc returns freed blocks above a grown mmap threshold to the heap, where they stay
// resident; malloc_trim gives back every free page, not only the heap's top.
void releaseFreeMemory() { malloc_trim(0); }

void prepareHeapBurst(size_t bytes) {
  constexpr size_t kLargePage = size_t{2} << 20;
  // Beyond this the heap's free top would pass the trim threshold below and go back at once.
  constexpr size_t kMaxBurst = size_t{56} << 20;
  if (bytes < 2 * kLargePage) return;
  bytes = std::min(bytes, kMaxBurst);
  // Setting any of glibc's thresholds ends its own adjustment of all of them, so each is set:
  // blocks up to 32 MiB (the JSON reader's among them) come from the heap and free tops up to
  // 64 MiB stay in it, where that adjustment would have moved them after the first large block
  // was freed. The top pad makes the next growth of the heap one step of `bytes`.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, static_cast<int>(bytes));
  auto* start = static_cast<char*>(::sbrk(0));
  void* volatile grow = std::malloc(kLargePage);  // more than the heap's free top holds
  std::free(grow);
  auto* end = static_cast<char*>(::sbrk(0));
  mallopt(M_TOP_PAD, 128 << 10);  // later growth in glibc's usual steps
  auto past = [](const char* p) { return reinterpret_cast<uintptr_t>(p) % kLargePage; };
  char* first = start + (kLargePage - past(start)) % kLargePage;
  char* last = end - past(end);
  // Only a hint: without large pages the heap is as it would have been.
  if (last > first) ::madvise(first, static_cast<size_t>(last - first), MADV_HUGEPAGE);
}

}  // namespace quillmere
