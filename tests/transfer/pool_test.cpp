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
#include "support/temp_dir.h"
#include "transfer/fetch.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

bool sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// nginx serving root/ over HTTPS with a certificate of a test authority made here, which
// SSL_CERT_FILE names while this lives.
class Nginx {
 public:
  Nginx() {
    if (!sh("command -v nginx") && !fs::exists("/usr/sbin/nginx")) return;
    fs::create_directories(dir_.sub("root"));
    fs::create_directories(dir_.sub("logs"));
    const std::string d = dir_.path();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    if (!sh("cd " + d + " && openssl req -x509 " + ec +
            " -keyout ca.key -out ca.pem -days 2 -subj /CN=Pool-Test-CA"
            " -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign && openssl req " +
            ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1 && printf '" +
            "subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' >server.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -out server.pem -days 2 -extfile server.ext")) {
      ADD_FAILURE() << "openssl could not make the test certificates";
      return;
    }
    http2_ = freePort();
    http1_ = freePort();
    std::ofstream conf(dir_.sub("nginx.conf"));
    conf << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\npid " << d
         << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
         << "events { worker_connections 64; }\nhttp {\n"
         << "  log_format conn '$connection $server_port $status';\n"
         << "  access_log " << d << "/access.log conn;\n"
         << "  keepalive_requests 10000;\n"
         << "  ssl_certificate " << d << "/server.pem;\n  ssl_certificate_key " << d
         << "/server.key;\n"
         << "  server { listen 127.0.0.1:" << http2_ << " ssl http2; root " << d << "/root; }\n"
         << "  server { listen 127.0.0.1:" << http1_ << " ssl; root " << d << "/root; }\n}\n";
    conf.close();
    if (!sh("nginx -p " + d + " -c " + d + "/nginx.conf")) {
      ADD_FAILURE() << "nginx did not start: " << test::readFile(dir_.sub("error.log"));
      return;
    }
    started_ = true;
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old != nullptr) oldCertFile_ = old;
    ::setenv("SSL_CERT_FILE", dir_.sub("ca.pem").c_str(), 1);
  }
  ~Nginx() {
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
  std::optional<std::string> oldCertFile_;
};

// 60 small files fetched by 6 workers: over HTTP/2 their requests are streams of one
// connection (a second one at most, should the first close), over HTTP/1.1 each worker keeps
// one connection and reuses it. Every file is proved and in place either way.
TEST(FetchPoolTest, SmallFilesShareOneHttp2ConnectionAndHttp1KeepsOnePerWorker) {
  Nginx web;
  if (!web.started()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps)";
  struct Case {
    int port;
    size_t mostConnections;
    bool eachReused;
  };
  const std::vector<Case> cases = {{web.http2Port(), 2, false}, {web.http1Port(), 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(format("port %d", c.port));
    Group g;
    g.ID = "col";
    g.Title = "Test collection";
    g.Sources = {Source{"Publisher", "https://example.org", "CC0", "1"}};
    std::map<std::string, std::string> published;
    for (int i = 1; i <= 60; ++i) {
      std::string path = format("col/f%d.bin", i);
      std::string bytes = std::string(static_cast<size_t>(20000 + i * 97), static_cast<char>(i));
      web.serve(path, bytes);
      File f;
      f.Path = path;
      f.Size = static_cast<int64_t>(bytes.size());
      f.SHA = hexsum(bytes);
      f.URL = web.url(c.port, path);
      g.Files.push_back(f);
      g.Bytes += f.Size;
      published[path] = bytes;
    }
    Catalog catalog;
    catalog.Edition = "test edition";
    catalog.Hash = hexsum("test catalog");
    catalog.Groups = {g};
    Selection selection;
    selection.add(catalog.Groups.front());
    test::TempDir dest;
    Policy policy;
    policy.reportEvery = 1h;
    {
      test::ConsoleCapture console;
      Error e = fetch(Context(), catalog, dest.path(), 6, selection, policy);
      ASSERT_TRUE(e.ok()) << e.text() << console.err();
      EXPECT_NE(console.out().find("\n60 of 60 ready. "), std::string::npos) << console.out();
    }
    for (const auto& [path, bytes] : published) {
      EXPECT_EQ(test::readFile(dest.sub("Library/" + path)), bytes) << path;
    }
    std::map<int64_t, int> connections = web.requestsPerConnection(c.port);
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

}  // namespace
}  // namespace quillmere
