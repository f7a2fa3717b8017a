/*
 * Starts the test publisher through a PublisherLink and talks to it in lines: a command is one
 * JSON object, and its answer is one line. The constructor reads the "ready" line for the two
 * ports, then sets the certificate and proxy variables of this process. serve() bypasses the link
 * and writes files under the root folder the publisher was given. The other operations go through
 * command(), which pairs answers with commands by order alone and shares pending_, so calls must
 * not overlap.
 */
#include "support/publisher.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdio>
#include <filesystem>

#include "support/publisher_link.h"
#include "support/system.h"

namespace quillmere::test {

namespace {

bool sameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Setting bit 0x20 folds ASCII letters: 'A' (0x41) becomes 'a' (0x61), while '-' (0x2d)
    // already has the bit and stays as it is.
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

std::string jsonQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Quotes and backslashes alone are escaped, so s must hold no control characters: a newline
    // would split the command in two.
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

// Tells an absent header from one sent with an empty value; header() returns an empty string for
// both.
bool LoggedRequest::has(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameFold(k, name)) return true;
  }
  return false;
}

Publisher::Publisher(int port) {
  std::filesystem::create_directories(dir_.sub("root"));
  std::filesystem::create_directories(dir_.sub("certs"));
  std::string why;
  link_ = startPublisher(dir_.sub("root"), dir_.sub("certs"), port, why);
  if (link_ == nullptr) {
    ADD_FAILURE() << "cannot start the test publisher: " << why;
    return;
  }
  // An empty command sends nothing and just waits for the first line, which comes unasked.
  std::string ready = command("");
  if (std::sscanf(ready.c_str(), "ready %d %d ", &port_, &plainPort_) != 2) {
    ADD_FAILURE() << "publisher did not start: " << ready;
    return;
  }
  // Its authority is certs/ca.pem, named here as this system names the folder (the path on
  // the "ready" line is the publisher's own, which under Wine is a Linux path).
  setEnvironment("SSL_CERT_FILE",
                 (std::filesystem::path(dir_.sub("certs")) / "ca.pem").make_preferred().string());
  unsetEnvironment("SSL_CERT_DIR");
  // Keeps a proxy set in the environment from taking requests meant for the local publisher.
  setEnvironment("no_proxy", "127.0.0.1,localhost,.localhost");
}

Publisher::~Publisher() = default;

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
  // json is inserted unquoted as a value, so it must be valid JSON without line breaks.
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
    // The views point into the parser's memory, which goes when this call returns, so each string
    // is copied.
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
  // Without a link the answer is empty, so the callers' "ok" checks fail instead of using a null
  // pointer.
  if (link_ == nullptr) return {};
  if (!line.empty() && !link_->send(line)) {
    ADD_FAILURE() << "publisher input closed";
    return {};
  }
  while (true) {
    // A chunk may end inside a line or hold several: with "ok\nre" pending, "ok" is returned and
    // "re" waits for the next call.
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string answer = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return answer;
    }
    char buf[65536];
    int n = link_->receive(buf, sizeof buf, 30000);
    if (n <= 0) {
      ADD_FAILURE() << (n == 0 ? "publisher ended" : "publisher did not answer");
      return {};
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace quillmere::test
