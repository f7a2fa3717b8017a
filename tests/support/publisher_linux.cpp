// The Linux form of the publisher link: publisher.py as a child process, its standard input and
// output on pipes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "support/publisher_link.h"
#include "support/run_program.h"

extern char** environ;

namespace quillmere::test {

namespace {

// Owns the child's pid and this process's ends of the two pipes, and the destructor reaps the
// child.
class PipeLink : public PublisherLink {
 public:
  PipeLink(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  ~PipeLink() override {
    ::close(in_);  // the publisher exits when its input closes
    int status = 0;
    // Up to 100 looks, 20 ms apart, give it about 2 seconds. The loop also stops once waitpid has
    // reaped the child.
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20000);
    // 0 means still running. If the loop reaped the child, this returns -1 instead, so no kill
    // goes to a pid that is no longer ours.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(out_);
  }
  PipeLink(const PipeLink&) = delete;
  PipeLink& operator=(const PipeLink&) = delete;

  bool send(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // A pipe may take only part: with 4 of 10 bytes written, the last 6 go round again.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  int receive(char* buf, int size, int timeoutMs) override {
    while (true) {
      pollfd p{out_, POLLIN, 0};
      int ready = ::poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      // A timeout (0) and a failed poll both become -1, which leaves 0 to mean the end of the
      // output.
      if (ready <= 0) return -1;
      ssize_t n = ::read(out_, buf, static_cast<size_t>(size));
      if (n < 0 && errno == EINTR) continue;
      return static_cast<int>(n);
    }
  }

 private:
  pid_t pid_;
  int in_;   // the publisher's standard input
  int out_;  // its standard output
};

}  // namespace

std::unique_ptr<PublisherLink> startPublisher(const std::string& root, const std::string& certs,
                                              int port, std::string& why) {
  std::string script = sourceRoot() + "/tests/support/publisher.py";
  int toChild[2], fromChild[2];
  // Close-on-exec keeps toChild[1] out of the child, which would otherwise hold its own input open
  // and never see it end. The dup2 copies at 0 and 1 survive the exec.
  if (::pipe2(toChild, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    ::close(toChild[0]);
    ::close(toChild[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::string portArg = std::to_string(port);
  const char* argv[] = {"python3",     script.c_str(), "--root",        root.c_str(), "--certs",
                        certs.c_str(), "--port",       portArg.c_str(), nullptr};
  pid_t pid = -1;
  int rc =
      posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
  // The child's ends are closed whether or not the spawn worked: while this process held
  // fromChild[1], receive could not see the output end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // posix_spawnp returns the error number itself, so the reason comes from rc.
  if (rc != 0) {
    why = std::string("cannot start python3: ") + std::strerror(rc);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return nullptr;
  }
  return std::make_unique<PipeLink>(pid, toChild[1], fromChild[0]);
}

}  // namespace quillmere::test
