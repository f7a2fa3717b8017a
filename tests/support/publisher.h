#pragma once
// A local publisher for transfer tests (tests/support/publisher.py): HTTPS on 127.0.0.1 with a
// test certificate authority made at start, faults on command and a request log. While it
// lives, SSL_CERT_FILE names its authority (and SSL_CERT_DIR is unset), so the program's
// client trusts it and nothing else.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace quillmere::test {

class PublisherLink;

struct LoggedRequest {
  std::string scheme;  // "https", or "http" for the plain listener
  std::string path;
  int64_t peer = 0;  // the client's port: requests on one connection share it
  int64_t sent = 0;  // body bytes sent so far
  std::vector<std::pair<std::string, std::string>> headers;
  // The first value of a header (any case), empty when absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

class Publisher {
 public:
  // port 0 takes a free one.
  explicit Publisher(int port = 0);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  int port() const { return port_; }
  // https://127.0.0.1:<port><path>, and the plain listener's http:// form.
  std::string url(std::string_view path) const;
  std::string plainUrl(std::string_view path) const;
  // Serves bytes at path ("/a.bin").
  void serve(std::string_view path, const std::string& bytes);
  // Where the file served at path is kept.
  std::string file(std::string_view path) const { return dir_.sub("root") + std::string(path); }
  // Queues one misbehaviour, a JSON object of the keys publisher.py lists, for the next
  // request to path.
  void fault(std::string_view path, std::string_view json);
  // Lets the requests waiting for name (fault key "wait_for") go on.
  void release(std::string_view name);
  // Waits until a fault has set the event name (fault key "extra_apart"), at most 20 s.
  void awaitEvent(std::string_view name);
  std::vector<LoggedRequest> log();
  std::vector<LoggedRequest> log(std::string_view path);  // requests to that path only
  void clear();

 private:
  std::string command(const std::string& line);
  TempDir dir_;
  std::unique_ptr<PublisherLink> link_;  // the running publisher.py, per system
  std::string pending_;
  int port_ = 0;
  int plainPort_ = 0;
};

}  // namespace quillmere::test
