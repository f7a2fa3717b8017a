#include "support/publisher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "support/run_program.h"

extern char** environ;

namespace quillmere::test {

namespace {

bool sameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

std::string jsonQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameFold(k, name)) return v;
  }
  return {};
}

bool LoggedRequest::has(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameFold(k, name)) return true;
  }
  return false;
}

Publisher::Publisher(int port) {
  std::string script = sourceRoot() + "/tests/support/publisher.py";
  std::filesystem::create_directories(dir_.sub("root"));
  std::filesystem::create_directories(dir_.sub("certs"));
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::string rootArg = dir_.sub("root"), certsArg = dir_.sub("certs"),
              portArg = std::to_string(port);
  const char* argv[] = {"python3",       script.c_str(),  "--root",
                        rootArg.c_str(), "--certs",       certsArg.c_str(),
                        "--port",        portArg.c_str(), nullptr};
  pid_t pid = -1;
  int rc =
      posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (rc != 0) {
    ADD_FAILURE() << "cannot start python3";
    return;
  }
  pid_ = pid;
  std::string ready = command("");
  char ca[4096] = {};
  if (std::sscanf(ready.c_str(), "ready %d %d %4095s", &port_, &plainPort_, ca) != 3) {
    ADD_FAILURE() << "publisher did not start: " << ready;
    return;
  }
  ::setenv("SSL_CERT_FILE", ca, 1);
  ::unsetenv("SSL_CERT_DIR");
  ::setenv("no_proxy", "127.0.0.1,localhost,.localhost", 1);
}

Publisher::~Publisher() {
  if (in_ >= 0) ::close(in_);  // the publisher exits when its input closes
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

std::string Publisher::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string Publisher::plainUrl(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(plainPort_) + std::string(path);
}

void Publisher::serve(std::string_view path, const std::string& bytes) {
  std::filesystem::path file = dir_.sub("root") + std::string(path);
  std::filesystem::create_directories(file.parent_path());
  writeFile(file.string(), bytes);
}

void Publisher::fault(std::string_view path, std::string_view json) {
  std::string answer = command("{\"op\":\"fault\",\"path\":" + jsonQuote(path) +
                               ",\"fault\":" + std::string(json) + "}\n");
  EXPECT_EQ(answer, "ok");
}

void Publisher::release(std::string_view name) {
  EXPECT_EQ(command("{\"op\":\"release\",\"name\":" + jsonQuote(name) + "}\n"), "ok");
}

void Publisher::awaitEvent(std::string_view name) {
  EXPECT_EQ(command("{\"op\":\"await\",\"name\":" + jsonQuote(name) + "}\n"), "ok");
}

void Publisher::clear() { EXPECT_EQ(command("{\"op\":\"clear\"}\n"), "ok"); }

std::vector<LoggedRequest> Publisher::log() {
  std::string answer = command("{\"op\":\"log\"}\n");
  std::vector<LoggedRequest> requests;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(answer).get(doc) != simdjson::SUCCESS) {
    ADD_FAILURE() << "bad log: " << answer;
    return requests;
  }
  for (simdjson::dom::element e : doc.get_array()) {
    LoggedRequest r;
    r.scheme = std::string(std::string_view(e["scheme"]));
    r.path = std::string(std::string_view(e["path"]));
    r.peer = int64_t(e["peer"]);
    r.sent = int64_t(e["sent"]);
    for (simdjson::dom::element h : e["headers"].get_array()) {
      r.headers.emplace_back(std::string(std::string_view(h.at(0))),
                             std::string(std::string_view(h.at(1))));
    }
    requests.push_back(std::move(r));
  }
  return requests;
}

std::vector<LoggedRequest> Publisher::log(std::string_view path) {
  std::vector<LoggedRequest> all = log(), some;
  for (auto& r : all) {
    if (r.path == path) some.push_back(std::move(r));
  }
  return some;
}

// Sends one command line (none for "") and reads one answer line, waiting at most 30 s.
std::string Publisher::command(const std::string& line) {
  if (!line.empty() &&
      ::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "publisher input closed";
    return {};
  }
  while (true) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string answer = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return answer;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) {
      ADD_FAILURE() << "publisher did not answer";
      return {};
    }
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      ADD_FAILURE() << "publisher ended";
      return {};
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace quillmere::test
