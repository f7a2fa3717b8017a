/*
 * Starts a program with fork and execve, then feeds its input, gathers its output and sends the
 * requested signals from a single poll loop. Each pass works out which signals are due, sleeps
 * until a descriptor is ready or the next cue or deadline falls, then moves bytes. Once the
 * outputs have ended and the input is closed or set aside, the child is reaped and its status
 * translated.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run_program.h"

extern char** environ;

namespace quillmere::test {

// Stop values are passed to kill unconverted.
static_assert(kInterrupt == SIGINT && kKill == SIGKILL && kTerminate == SIGTERM);

ProgramResult runProgram(const ProgramRun& run) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
  // Closed before the fork, so the reader is already gone when the child first writes.
  if (run.closedOutput) {
    ::close(out[0]);
    out[0] = -1;
  }
  ::signal(SIGPIPE, SIG_IGN);  // for this process's writes to the child's standard input
  pid_t pid = ::fork();
  if (pid == 0) {
    // The default disposition, as a shell gives it: the ignored SIGPIPE would be inherited.
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(126);
    for (const std::string& name : run.unsetEnv) ::unsetenv(name.c_str());
    // Set after the removals, so a name in both lists ends up set. putenv keeps the pointer; the
    // strings in run last until the exec.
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
  ProgramResult result;
  size_t written = 0;
  int heldInput = -1;
  if (run.keepInputOpen) {
    heldInput = in[1];
    in[1] = -1;
  } else if (run.input.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  // poll skips negative descriptors, so a stream drops out once its entry is -1.
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open = run.closedOutput ? 1 : 2;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(run.deadlineMs);
  bool overdue = false;
  std::optional<Clock::time_point> firstOutput;
  std::vector<bool> sent(run.signals.size(), false);
  std::vector<std::optional<Clock::time_point>> reached(run.signals.size());
  // Rounds up: 9.6 ms left truncates to 9 and becomes 10, so poll does not wake just short of the
  // due time and spin.
  auto msUntil = [](Clock::time_point due) {
    return static_cast<int>(
               std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()) +
           1;
  };
  while (open > 0 || in[1] >= 0) {
    fds[2].fd = in[1];
    // After the deadline's kill, -1 lets poll sleep until a pipe has something to report.
    int wait = overdue ? -1 : std::max(msUntil(deadline), 0);
    if (!overdue && Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      overdue = true;
    }
    for (size_t i = 0; i < run.signals.size(); ++i) {
      const auto& sig = run.signals[i];
      if (sent[i] || (sig.afterOutput && !firstOutput)) continue;
      if (!reached[i]) {
        struct stat st {};
        if (!sig.file.empty() &&
            (::stat(sig.file.c_str(), &st) != 0 || st.st_size < sig.fileBytes)) {
          // poll cannot watch a file's size, so the loop wakes within 10 ms to look again.
          wait = std::min(wait < 0 ? 10 : wait, 10);
          continue;
        }
        // Searches all the output so far, so a text split over two reads is still found.
        if (!sig.afterText.empty() && result.out.find(sig.afterText) == std::string::npos) {
          continue;  // looked for again after the next read
        }
        // Without a file or text the delay counts from the start or the first byte, even if
        // noticed later; otherwise from the moment the condition is seen to hold.
        reached[i] = sig.file.empty() && sig.afterText.empty()
                         ? (sig.afterOutput ? *firstOutput : start)
                         : Clock::now();
      }
      Clock::time_point due = *reached[i] + std::chrono::milliseconds(sig.delayMs);
      if (Clock::now() >= due) {
        ::kill(pid, sig.number);
        sent[i] = true;
        continue;
      }
      wait = wait < 0 ? msUntil(due) : std::min(wait, msUntil(due));
    }
    if (::poll(fds, 3, wait) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can leave bytes unread, so the stream is closed only when read returns 0 or
      // fails.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[65536];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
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
      // A failed write, such as EPIPE from a child that has gone, drops the rest of the input.
      if (n < 0 || written == run.input.size()) {
        ::close(in[1]);
        in[1] = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Held until the child was reaped, so the end of input cannot be what made it exit.
  if (heldInput >= 0) ::close(heldInput);
  // A child ended by SIGTERM (15) gives 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (overdue) result.err += "\n[killed after " + std::to_string(run.deadlineMs) + " ms]\n";
  return result;
}

int interruptedStatus() { return 128 + SIGINT; }

std::string programFile(std::string_view name) { return std::string(name); }

std::string_view systemName() { return "linux/amd64"; }

std::string buildRoot() { return QUILLMERE_BUILD_DIR; }
std::string sourceRoot() { return QUILLMERE_SOURCE_DIR; }
std::string builtProgram() { return buildRoot() + "/quillmere"; }

}  // namespace quillmere::test
