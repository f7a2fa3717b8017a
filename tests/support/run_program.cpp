/*
 * Starts a child on three pipes, then feeds its input, collects both outputs and sends timed
 * signals from one poll loop. The loop ends once both outputs have reached end of file and the
 * input end is closed or set aside; only then is the child reaped and its status recorded. The
 * path functions return folders fixed at compile time.
 */
#include "support/run_program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere::test {

ProgramResult runProgram(const ProgramRun& run) {
  int in[2], out[2], err[2];
  // O_CLOEXEC drops these descriptors at exec, while the dup2 copies on 0 to 2 survive. Otherwise
  // the program would hold a write end of its own input and never see it end.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A child that cannot start still reports through its exit status: 126 for the folder, 127 for
    // a failed exec.
    if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(126);
    for (const std::string& e : run.env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(run.program.c_str()));
    for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execve(run.program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  ProgramResult result;
  size_t written = 0;
  int heldInput = -1;
  if (run.keepInputOpen) {
    // Moved out of in[1] so the loop does not wait for it; the child sees no end of input until it
    // has been reaped.
    heldInput = in[1];
    in[1] = -1;
  } else if (run.input.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open = 2;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> firstOutput;
  std::vector<bool> sent(run.signals.size(), false);
  std::vector<std::optional<Clock::time_point>> fileReached(run.signals.size());
  while (open > 0 || in[1] >= 0) {
    // poll skips negative descriptors, so -1 marks a finished pipe here and below.
    fds[2].fd = in[1];
    int wait = -1;
    for (size_t i = 0; i < run.signals.size(); ++i) {
      const auto& sig = run.signals[i];
      if (sent[i] || (sig.afterOutput && !firstOutput)) continue;
      if (!sig.file.empty() && !fileReached[i]) {
        struct stat st {};
        if (::stat(sig.file.c_str(), &st) == 0 && st.st_size >= sig.fileBytes) {
          fileReached[i] = Clock::now();
        } else {
          wait = wait < 0 ? 10 : std::min(wait, 10);
          continue;
        }
      }
      Clock::time_point from = fileReached[i]    ? *fileReached[i]
                               : sig.afterOutput ? *firstOutput
                                                 : start;
      Clock::time_point due = from + std::chrono::milliseconds(sig.delayMs);
      if (Clock::now() >= due) {
        ::kill(pid, sig.number);
        sent[i] = true;
        continue;
      }
      // The cast truncates, so one is added: 2.7 ms left gives 3, and poll does not wake early and
      // spin.
      int ms =
          static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()) +
          1;
      wait = wait < 0 ? ms : std::min(wait, ms);
    }
    if (::poll(fds, 3, wait) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[65536];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          // Output on either stream starts the clock for afterOutput signals.
          if (!firstOutput) firstOutput = Clock::now();
          (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        } else {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in[1], run.input.data() + written, run.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A write error, such as EPIPE from a child that stopped reading, just ends the input.
      if (n < 0 || written == run.input.size()) {
        ::close(in[1]);
        in[1] = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (heldInput >= 0) ::close(heldInput);
  // A child killed by signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string buildRoot() { return QUILLMERE_BUILD_DIR; }
std::string sourceRoot() { return QUILLMERE_SOURCE_DIR; }
std::string builtProgram() { return buildRoot() + "/quillmere"; }

}  // namespace quillmere::test
