// The connections that a fetch run opens to a real web server: nginx with one port that offers
// HTTP/2 and one that speaks only HTTP/1.1, logging the connection of every request.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "base/hexsum.h"
#include "support/capture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "transfer/fetch.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A socket bound to a free loopback port, listening when asked to.
int boundSocket(bool listening, int& port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
      (!listening || ::listen(s, 64) == 0)) {
    port = ntohs(a.sin_port);
  }
  return s;
}

int freePort() {
  int port = 0;
  ::close(boundSocket(false, port));
  return port;
}

bool sh(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// nginx serving root/ over HTTPS with a certificate of the test authority (made in its folder
// by tools/test-ca/make-certs), which SSL_CERT_FILE names while this lives.
class Nginx {
 public:
  Nginx() {
    // Debian's place, outside the PATH of users other than root.
    const std::string nginx = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    if (!sh("command -v " + nginx)) return;
    fs::create_directories(dir_.sub("root"));
    fs::create_directories(dir_.sub("logs"));
    const std::string d = dir_.path();
    if (!sh("bash '" + test::sourceRoot() + "/tools/test-ca/make-certs' '" + d + "'")) {
      ADD_FAILURE() << "tools/test-ca/make-certs could not make the test certificates";
      return;
    }
    http2_ = freePort();
    http1_ = freePort();
    int silentPort = 0;
    silent_ = boundSocket(true, silentPort);
    std::ofstream conf(dir_.sub("nginx.conf"));
    conf << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\npid " << d
         << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
         << "events { worker_connections 64; }\nhttp {\n"
         << "  log_format conn '$connection $server_port $status';\n"
         << "  access_log " << d << "/access.log conn;\n"
         << "  keepalive_requests 10000;\n"
         << "  ssl_certificate " << d << "/server.pem;\n  ssl_certificate_key " << d
         << "/server.key;\n"
         // Under stall/ a body stops after its first bytes; under mute/ the head waits for a
         // server that takes connections and never answers.
         << "  server { listen 127.0.0.1:" << http2_ << " ssl http2; root " << d << "/root;\n"
         << "    location /stall/ { limit_rate_after 10k; limit_rate 1; }\n"
         << "    location /mute/ { proxy_pass http://127.0.0.1:" << silentPort << "; } }\n"
         << "  server { listen 127.0.0.1:" << http1_ << " ssl; root " << d << "/root; }\n}\n";
    conf.close();
    if (!sh(nginx + " -p " + d + " -c " + d + "/nginx.conf")) {
      ADD_FAILURE() << "nginx did not start: " << test::readFile(dir_.sub("error.log"));
      return;
    }
    started_ = true;
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old != nullptr) oldCertFile_ = old;
    ::setenv("SSL_CERT_FILE", dir_.sub("ca.pem").c_str(), 1);
  }
  ~Nginx() {
    if (silent_ >= 0) ::close(silent_);
    if (!started_) return;
    if (oldCertFile_) {
      ::setenv("SSL_CERT_FILE", oldCertFile_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
    std::ifstream pidFile(dir_.sub("nginx.pid"));
    pid_t pid = 0;
    if (pidFile >> pid && pid > 0) ::kill(pid, SIGTERM);
    for (int i = 0; i < 100 && fs::exists(dir_.sub("nginx.pid")); ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool started() const { return started_; }
  int http2Port() const { return http2_; }
  int http1Port() const { return http1_; }
  std::string url(int port, const std::string& path) const {
    return format("https://127.0.0.1:%d/%s", port, path);
  }
  void serve(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(dir_.sub("root/" + path)).parent_path());
    test::writeFile(dir_.sub("root/" + path), bytes);
  }
  // The requests answered on port so far, counted per connection.
  std::map<int64_t, int> requestsPerConnection(int port) const {
    std::map<int64_t, int> counts;
    std::ifstream log(dir_.sub("access.log"));
    for (std::string line; std::getline(log, line);) {
      std::istringstream fields(line);
      int64_t connection = 0;
      int at = 0, status = 0;
      if (fields >> connection >> at >> status && at == port) ++counts[connection];
    }
    return counts;
  }

 private:
  test::TempDir dir_;
  bool started_ = false;
  int http2_ = 0;
  int http1_ = 0;
  int silent_ = -1;
  std::optional<std::string> oldCertFile_;
};

class FetchPoolTest : public ::testing::Test {
 protected:
  FetchPoolTest() {
    policy_.reportEvery = 1h;
    // Attempts follow each other at once; the waits between them are not the point here.
    policy_.pause = [](const Context& ctx, std::chrono::nanoseconds) { return ctx.err(); };
  }

  // One collection of the given files (path and size), published on port; each file's bytes
  // are its own.
  void build(int port, const std::vector<std::pair<std::string, size_t>>& files) {
    Group g;
    g.ID = "col";
    g.Title = "Test collection";
    g.Sources = {Source{"Publisher", "https://example.org", "CC0", "1"}};
    published_.clear();
    for (const auto& [path, size] : files) {
      std::string bytes(size, static_cast<char>(published_.size() + 1));
      web_.serve(path, bytes);
      File f;
      f.Path = path;
      f.Size = static_cast<int64_t>(bytes.size());
      f.SHA = hexsum(bytes);
      f.URL = web_.url(port, path);
      g.Files.push_back(f);
      g.Bytes += f.Size;
      published_[path] = bytes;
    }
    catalog_.Edition = "test edition";
    catalog_.Hash = hexsum("test catalog");
    catalog_.Groups = {g};
    selection_ = Selection();
    selection_.add(catalog_.Groups.front());
  }

  Error run(const std::string& dest, const Context& root = Context()) {
    return fetch(root, catalog_, dest, 6, selection_, policy_);
  }

  Nginx web_;
  std::map<std::string, std::string> published_;
  Catalog catalog_;
  Selection selection_;
  Policy policy_;
};

std::vector<std::pair<std::string, size_t>> smallFiles(int n) {
  std::vector<std::pair<std::string, size_t>> files;
  for (int i = 1; i <= n; ++i) files.emplace_back(format("col/f%d.bin", i), 20000 + i * 97);
  return files;
}

// 60 small files fetched by 6 workers: over HTTP/2 their requests are streams of one
// connection (a second one at most, should the first close), over HTTP/1.1 each worker keeps
// one connection and reuses it. Every file is proved and in place either way.
TEST_F(FetchPoolTest, SmallFilesShareOneHttp2ConnectionAndHttp1KeepsOnePerWorker) {
  if (!web_.started()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps)";
  struct Case {
    int port;
    size_t mostConnections;
    bool eachReused;
  };
  const std::vector<Case> cases = {{web_.http2Port(), 2, false}, {web_.http1Port(), 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(format("port %d", c.port));
    build(c.port, smallFiles(60));
    test::TempDir dest;
    {
      test::ConsoleCapture console;
      Error e = run(dest.path());
      ASSERT_TRUE(e.ok()) << e.text() << console.err();
      EXPECT_NE(console.out().find("\n60 of 60 ready. "), std::string::npos) << console.out();
    }
    for (const auto& [path, bytes] : published_) {
      EXPECT_EQ(test::readFile(dest.sub("Library/" + path)), bytes) << path;
    }
    std::map<int64_t, int> connections = web_.requestsPerConnection(c.port);
    int requests = 0;
    for (const auto& [connection, count] : connections) {
      requests += count;
      if (c.eachReused) {
        EXPECT_GT(count, 1) << "connection " << connection;
      }
    }
    EXPECT_EQ(requests, 60);
    EXPECT_GE(connections.size(), 1u);
    EXPECT_LE(connections.size(), c.mostConnections);
  }
}

// On the shared connection each exchange keeps its own timers: a body that stops and a head
// that never comes end their own attempts, while the other files go on over that connection.
TEST_F(FetchPoolTest, TimersOfOneSharedRequestEndItAlone) {
  if (!web_.started()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps)";
  policy_.idleTimeout = 300ms;
  policy_.headerTimeout = 300ms;
  std::vector<std::pair<std::string, size_t>> files = smallFiles(30);
  files.insert(files.begin() + 10, {"stall/s.bin", 400000});
  files.insert(files.begin() + 20, {"mute/m.bin", 40000});
  build(web_.http2Port(), files);
  test::TempDir dest;
  test::ConsoleCapture console;
  Error e = run(dest.path());
  EXPECT_EQ(e.text(), "2 failures. Check the messages above and rerun fetch to resume");
  EXPECT_NE(console.err().find("FAILED  stall/s.bin   context canceled\n"), std::string::npos)
      << console.err();
  EXPECT_NE(console.err().find(
                "FAILED  mute/m.bin   transfer failed (timeout awaiting response headers)\n"),
            std::string::npos)
      << console.err();
  EXPECT_NE(console.out().find("\n30 of 32 ready. "), std::string::npos) << console.out();
  // The bytes that arrived before the body stopped stay in the partial file.
  EXPECT_GT(fs::file_size(dest.sub("Library/stall/s.bin.part")), 0u);
  EXPECT_LE(web_.requestsPerConnection(web_.http2Port()).size(), 2u);
}

// Cancelling the run (an interrupt) ends every request on the shared connection at once.
TEST_F(FetchPoolTest, CancelledRunEndsTheSharedRequests) {
  if (!web_.started()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps)";
  std::vector<std::pair<std::string, size_t>> files = smallFiles(1);
  for (int i = 1; i <= 12; ++i) files.emplace_back(format("stall/s%d.bin", i), 40000);
  build(web_.http2Port(), files);
  test::TempDir dest;
  Context root;
  std::thread interrupt([&] {
    // Once the stalled bodies have started arriving (the first file came first).
    for (int i = 0; i < 1000 && !fs::exists(dest.sub("Library/stall/s6.bin.part")); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);
    root.cancel();
  });
  test::ConsoleCapture console;
  auto started = std::chrono::steady_clock::now();
  Error e = run(dest.path(), root);
  auto took = std::chrono::steady_clock::now() - started;
  interrupt.join();
  EXPECT_EQ(e.text(), "paused. Run the same command again to resume");
  // Well before the idle timer (120 s) could have ended them.
  EXPECT_LT(took, 60s);
  EXPECT_TRUE(fs::exists(dest.sub("Library/col/f1.bin")));
}

}  // namespace
}  // namespace quillmere
