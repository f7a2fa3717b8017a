#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

char pathSeparator() { return '/'; }

Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return sysError("getwd", ".", errno);
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return cleanPath(cwd + "/" + std::string(path));
}

Result<std::optional<std::string>> readSmallFile(const std::string& path, int64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return std::optional<std::string>();
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read", path, errno);
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(bytes.size()) > limit) return std::optional<std::string>();  // grew while read
  }
  return std::optional<std::string>(std::move(bytes));
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
  if (::pipe2(state_->pipe, O_CLOEXEC) != 0) return;  // without a pipe, interrupts keep their default
  interruptPipe.store(state_->pipe[1]);
  State* s = state_;
  s->watcher = std::thread([s] {
    char b;
    for (;;) {
      ssize_t n = ::read(s->pipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // closed, or the stop byte
      s->ctx.cancel();
    }
  });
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

}  // namespace quillmere
