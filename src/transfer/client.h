#pragma once
// The HTTPS client that one fetch run shares between its workers, with its time limits and its
// redirect rule.
//
// Transport settings: no compression asked for or decoded; 30 s to connect (the TLS handshake
// included), of which the handshake may take at most 10 s; TCP keep-alive probes every 30 s;
// 90 s from sending a request to its response headers; no overall limit; no cookies; HTTP/2
// where the publisher offers it; proxies from the usual https_proxy/no_proxy variables;
// server certificates checked as the platform does, against SSL_CERT_FILE / SSL_CERT_DIR when
// those are set (else systemCaStore). Only https is ever spoken. An HTTP/1 connection on which
// bytes arrived that no request asked for is not used again.
//
// Connections: each exchange borrows a connection cache of its own, so a worker keeps its idle
// connections per host, except that requests for bodies of at most Policy::sharedBodyLimit
// bytes to a host that answered over HTTP/2 before share one connection cache, driven by one
// network thread: the workers' requests to that host become streams of one connection. A
// lone connection is held to the publisher's send buffer, so larger bodies keep a connection
// of their own. The protocol of a host is learnt from its first response; meanwhile other
// small requests to it wait for that answer instead of opening connections of their own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/confined_dir.h"
#include "transfer/trust_store.h"

typedef void CURL;
typedef void CURLM;
typedef void CURLSH;
struct curl_slist;

namespace quillmere {

// Durations of the transfer engine. The defaults are the program's own; tests pass shorter
// ones. The program never reads them from anywhere else.
struct Policy {
  std::chrono::milliseconds connectTimeout{30000};
  // From the TCP connection's set-up to the end of the TLS handshake on it.
  std::chrono::milliseconds tlsHandshakeTimeout{10000};
  std::chrono::seconds keepAlive{30};
  // From the end of sending a request to the arrival of its response headers.
  std::chrono::milliseconds headerTimeout{90000};
  // Without any body data for this long, an exchange is cancelled (and only that exchange).
  std::chrono::milliseconds idleTimeout{120000};
  // How the per-file transfer waits between attempts: until d has passed or ctx is
  // cancelled, returning the cancellation error in the latter case. Tests replace it to
  // record the waits instead of spending them.
  std::function<Error(const Context& ctx, std::chrono::nanoseconds d)> pause =
      [](const Context& ctx, std::chrono::nanoseconds d) { return ctx.sleepFor(d); };
  // How a complete partial file is flushed to stable storage before it takes its final name.
  // Tests replace it to make that flush fail.
  std::function<Error(OpenFile& file)> syncFile = [](OpenFile& file) { return file.sync(); };
  // The fetch run's progress line interval.
  std::chrono::milliseconds reportEvery{5000};
  // The largest body that goes over the connection shared by all workers (see Client). Six
  // streams of one connection share its send buffer at the publisher (commonly 4 MiB); on
  // links of 50 and 150 ms, files of 512 KiB came 4-17% sooner over the shared connection
  // than over six, files of 1 MiB 18-33% later. This is also the largest body whose sink
  // needs no digest thread.
  int64_t sharedBodyLimit = 512 << 10;
};

// A URL as the client reads it.
struct ParsedUrl {
  std::string url;        // normalised
  std::string scheme;     // lower case
  std::string origin;     // scheme://host:port, the port always given
  bool userInfo = false;  // a user name or password before the host
};

// Parses text as an absolute URL, or as a reference resolved against base when base is given.
// Error: "parse %q: <reason>".
Result<ParsedUrl> parseUrl(std::string_view text, std::string_view base = {});

// The redirect rule: a redirect to next is followed only when fewer than 10 requests were made
// in this exchange so far, next is https and carries no user information; so at most nine
// redirects are followed. Error: "insecure or excessive redirects refused".
Error checkRedirect(const ParsedUrl& next, int requestsMade);

// Owners of libcurl handles: each frees its handle when destroyed.
struct EasyFree {
  void operator()(CURL* h) const;
};
struct MultiFree {
  void operator()(CURLM* h) const;
};
struct ShareFree {
  void operator()(CURLSH* h) const;
};
struct HeaderListFree {
  void operator()(curl_slist* list) const;
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;
using ShareHandle = std::unique_ptr<CURLSH, ShareFree>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// A request handle added to a multi handle for as long as this lives.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy);  // multi may be nullptr: then nothing is added
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  bool added() const { return added_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool added_;
};

class Client;
class Multiplexer;

// A request that runs on the shared connection cache. While it runs, its handle and these
// calls belong to the network thread; the handle's callbacks run there too.
class SharedRequest {
 public:
  using Clock = std::chrono::steady_clock;
  virtual CURL* handle() const = 0;
  // Called after each round of the network thread's work: true when this request must end
  // now (its timers, its cancellation).
  virtual bool due(Clock::time_point now) = 0;
  // When due wants to be asked again at the latest.
  virtual Clock::time_point wakeAt(Clock::time_point now) const = 0;

 protected:
  ~SharedRequest() = default;
};

// How a shared request ended.
struct SharedEnding {
  bool done = false;   // libcurl finished it, and rc (a CURLcode) says how; else due() ended it
  int rc = 0;          // or:
  int multiError = 0;  // the shared cache failed (a CURLMcode), ending every request on it
};

// A connection cache lent to one exchange; it goes back to the client when the lease ends.
class MultiLease {
 public:
  MultiLease(Client& owner, MultiHandle multi, bool fresh)
      : owner_(owner), multi_(std::move(multi)), fresh_(fresh) {}
  ~MultiLease();
  MultiLease(const MultiLease&) = delete;
  MultiLease& operator=(const MultiLease&) = delete;

  CURLM* get() const { return multi_.get(); }

  // Names the socket of the HTTP/1 connection that the exchange left in the cache. Nothing
  // may arrive on it before its next request: bytes that do belong to no response (stray
  // bytes after a body, or the publisher closing it), so when any wait there as the cache is
  // lent again, the cache is dropped with its connections instead.
  void watch(std::intptr_t socket) { watched_ = socket; }

  // The cache holds the HTTP/2 connection that a probe (see Client::route) opened and nothing
  // else, unless it was lent before: it becomes the shared cache, if there is none yet, so
  // that the shared requests use that connection instead of opening another.
  void share() { share_ = fresh_; }

 private:
  Client& owner_;
  MultiHandle multi_;
  bool fresh_;  // made for this lease
  bool share_ = false;
  std::optional<std::intptr_t> watched_;
};

// The shared client. Safe from any thread: each exchange borrows a connection cache of its
// own (kept for reuse by later exchanges, so a worker keeps its idle connections per host),
// while DNS answers and TLS sessions are shared by all under their own locks.
class Client {
 public:
  explicit Client(Policy policy);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Policy& policy() const { return policy_; }
  bool started() const { return share_ != nullptr; }

  // Closes every idle connection; later exchanges open new ones.
  void closeIdle();

  // A request handle for url with the transport settings above applied; the caller adds its
  // own callbacks. Empty when out of memory.
  EasyHandle newRequest(const std::string& url) const;

  // A connection cache for one exchange at a time. Its get() is nullptr when out of memory.
  MultiLease borrow();

  // How a request to origin for a body of bodyBytes goes. Shared: on the shared connection
  // (origin answered over HTTP/2, the body is small). Probe: the request is the first to an
  // origin whose protocol is unknown; it must call learnt() once a response arrives, and
  // probeEnded() when it ends. A small request to an origin that a probe is learning waits
  // for it (at most a few seconds, or until scope is cancelled), once per exchange: waited
  // tells whether it did. A probe whose connection will be shared (MultiLease::share) holds
  // the waiting requests until it ends; others release them as soon as they learnt.
  enum class Route { kOwn, kShared, kProbe };
  Route route(const std::string& origin, int64_t bodyBytes, const Context& scope, bool& waited);
  void learnt(const std::string& origin, bool http2, bool holdWaiters);
  void probeEnded(const std::string& origin);

  // Runs request on the shared connection cache until it ends; nullopt when the network
  // thread cannot be started (the caller then uses a cache of its own).
  std::optional<SharedEnding> runShared(SharedRequest& request, const Context& scope);

 private:
  friend class MultiLease;
  struct IdleCache {
    MultiHandle multi;
    std::optional<std::intptr_t> watched;  // see MultiLease::watch
  };
  void giveBack(IdleCache cache, bool share);

  Policy policy_;
  CaStore systemCa_;  // used when the environment names no store
  // Declared before the caches, so that connections closing when those go can still reach
  // the shared TLS sessions and the locks around them.
  std::mutex shareLocks_[8];  // one per kind of shared data, taken by libcurl's callbacks
  ShareHandle share_;
  std::mutex mu_;
  std::vector<IdleCache> idle_;  // guarded by mu_
  struct Origin {
    std::optional<bool> http2;  // unknown until a response arrived
    bool probing = false;
  };
  std::map<std::string, Origin> origins_;  // guarded by mu_
  std::condition_variable learning_;       // an origin's probe ended
  std::shared_ptr<Multiplexer> shared_;    // guarded by mu_; started by the first request
  bool sharedFailed_ = false;              // guarded by mu_: its thread could not start
};

// Builds the run's client. Errors: those of checkTrustStore for the environment's store;
// "cannot start the HTTPS client" when libcurl cannot be set up (out of memory).
Result<std::unique_ptr<Client>> makeClient(Policy policy = {});

}  // namespace quillmere
