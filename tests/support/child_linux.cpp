/*
 * Runs a test body in a forked copy of the process, passing its text back through a pipe, and caps
 * a process's address space relative to its present size.
 */
#include "support/child.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace quillmere::test {

bool childrenCanBeLimited() { return true; }

std::string inChild(const std::function<std::string()>& body) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(p[0]);
    std::string out = body();
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::write(p[1], out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);  // no destructors or atexit handlers of the parent's objects
  }
  ::close(p[1]);
  // Reading to end of file comes before waitpid: a child whose text overfills the pipe stays
  // blocked in write until it is read here.
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(p[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return "child killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0)
    return "child ended with status " + std::to_string(WEXITSTATUS(status));
  return out;
}

bool limitAddressSpaceGrowth(size_t bytes) {
  std::ifstream status("/proc/self/status");
  std::string line;
  unsigned long long kib = 0;
  while (std::getline(status, line)) {
    if (std::sscanf(line.c_str(), "VmSize: %llu kB", &kib) == 1) break;
  }
  if (kib == 0) return false;
  rlimit limit{};
  // VmSize is in KiB: with 1000 kB in use and bytes = 4096 the limit is 1028096. The hard limit
  // drops as well, so an unprivileged process cannot raise it again.
  limit.rlim_cur = limit.rlim_max = kib * 1024 + bytes;
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace quillmere::test
