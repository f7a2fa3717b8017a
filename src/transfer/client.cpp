#include "transfer/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/thread.h"
#include "platform/socket.h"

namespace quillmere {

namespace {

// libcurl's own buffer between the socket and our write callback; larger buffers mean fewer
// callbacks per megabyte on fast links.
constexpr long kReceiveBuffer = 256 * 1024;
// Idle connections older than this are not reused (the usual transport default).
constexpr long kIdleConnectionSeconds = 90;
// How long a small request waits for the first response of a host whose protocol is unknown
// before it opens a connection of its own: the handshakes and one round trip take well under
// a second on a distant link, while a first request that the publisher is slow to answer must
// not hold the others back for long.
constexpr std::chrono::seconds kProbeWait{2};
// libcurl could not be set up: out of memory, in practice.
constexpr char kNotStarted[] = "cannot start the HTTPS client";

std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct UrlHandle {
  CURLU* h = curl_url();
  UrlHandle() = default;
  ~UrlHandle() { curl_url_cleanup(h); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  bool has(CURLUPart part) const {
    char* out = nullptr;
    CURLUcode rc = curl_url_get(h, part, &out, 0);
    curl_free(out);
    return rc == CURLUE_OK;
  }
  std::string get(CURLUPart part) const {
    char* out = nullptr;
    std::string value;
    if (curl_url_get(h, part, &out, 0) == CURLUE_OK && out != nullptr) value = out;
    curl_free(out);
    return value;
  }
};

}  // namespace

// The shared connection cache and its network thread. Requests are handed over through
// incoming_ and added to the multi handle by the thread itself, which alone calls libcurl on
// it (curl_multi_wakeup aside, which any thread may call); a request's owner waits until the
// thread has removed its handle again.
class Multiplexer {
 public:
  explicit Multiplexer(MultiHandle multi) : multi_(std::move(multi)) {}
  ~Multiplexer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_.get());
    if (thread_.joinable()) thread_.join();
  }
  Multiplexer(const Multiplexer&) = delete;
  Multiplexer& operator=(const Multiplexer&) = delete;

  // Null when out of memory or when the system refuses the thread.
  // Drives multi, or a new multi handle when that is null.
  static std::shared_ptr<Multiplexer> start(MultiHandle multi) {
    if (!multi) multi.reset(curl_multi_init());
    if (!multi) return nullptr;
    curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    auto m = std::make_shared<Multiplexer>(std::move(multi));
    Result<std::thread> thread = startThread("the network thread", [p = m.get()] { p->loop(); });
    if (!thread.ok()) return nullptr;
    m->thread_ = std::move(*thread);
    return m;
  }

  SharedEnding run(SharedRequest& request, const Context& scope) {
    Slot slot{&request, false, {}};
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(&slot);
    }
    CURLM* multi = multi_.get();
    curl_multi_wakeup(multi);
    // Cancellation is seen by the request's due() once the thread wakes up.
    Context::Registration wake = scope.onCancel([multi] { curl_multi_wakeup(multi); });
    std::unique_lock lock(mu_);
    finished_.wait(lock, [&] { return slot.finished; });
    return slot.ending;
  }

 private:
  struct Slot {
    SharedRequest* request;
    bool finished = false;  // guarded by mu_
    SharedEnding ending;    // written before finished
  };

  void finish(Slot* slot, SharedEnding ending) {
    curl_multi_remove_handle(multi_.get(), slot->request->handle());
    std::lock_guard lock(mu_);
    slot->ending = ending;
    slot->finished = true;
    finished_.notify_all();
  }

  void loop() {
    CURLM* multi = multi_.get();
    std::vector<Slot*> active;
    while (true) {
      std::vector<Slot*> added;
      {
        std::lock_guard lock(mu_);
        if (stop_ && active.empty() && incoming_.empty()) return;
        added.swap(incoming_);
      }
      for (Slot* slot : added) {
        if (curl_multi_add_handle(multi, slot->request->handle()) == CURLM_OK) {
          active.push_back(slot);
        } else {
          std::lock_guard lock(mu_);
          slot->ending = SharedEnding{true, CURLE_OUT_OF_MEMORY, 0};
          slot->finished = true;
          finished_.notify_all();
        }
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = std::find_if(active.begin(), active.end(),
                               [&](Slot* s) { return s->request->handle() == msg->easy_handle; });
        if (it == active.end()) continue;
        Slot* slot = *it;
        active.erase(it);
        finish(slot, SharedEnding{true, msg->data.result, 0});
      }
      if (mc != CURLM_OK) {
        for (Slot* slot : active) finish(slot, SharedEnding{false, 0, mc});
        active.clear();
        continue;
      }
      SharedRequest::Clock::time_point now = SharedRequest::Clock::now();
      SharedRequest::Clock::time_point at = now + kLongestPoll;
      for (auto it = active.begin(); it != active.end();) {
        if ((*it)->request->due(now)) {
          finish(*it, SharedEnding{});
          it = active.erase(it);
        } else {
          at = std::min(at, (*it)->request->wakeAt(now));
          ++it;
        }
      }
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - now);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 1)),
                      nullptr);
    }
  }

  static constexpr std::chrono::seconds kLongestPoll{1};

  MultiHandle multi_;
  std::mutex mu_;
  std::condition_variable finished_;
  std::vector<Slot*> incoming_;  // guarded by mu_
  bool stop_ = false;            // guarded by mu_
  std::thread thread_;
};

Result<ParsedUrl> parseUrl(std::string_view text, std::string_view base) {
  UrlHandle u;
  if (u.h == nullptr) return Error::msg(kNotStarted);
  // Unsupported schemes still parse, so that the scheme test reports them by its own message.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  CURLUcode rc = CURLUE_OK;
  if (!base.empty()) rc = curl_url_set(u.h, CURLUPART_URL, std::string(base).c_str(), flags);
  if (rc == CURLUE_OK) rc = curl_url_set(u.h, CURLUPART_URL, std::string(text).c_str(), flags);
  if (rc != CURLUE_OK) return errorf("parse %q: %s", text, curl_url_strerror(rc));
  ParsedUrl parsed;
  parsed.url = u.get(CURLUPART_URL);
  parsed.scheme = u.get(CURLUPART_SCHEME);
  parsed.userInfo = u.has(CURLUPART_USER) || u.has(CURLUPART_PASSWORD);
  char* port = nullptr;
  if (curl_url_get(u.h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
      port != nullptr) {
    parsed.origin = parsed.scheme + "://" + u.get(CURLUPART_HOST) + ":" + port;
  }
  curl_free(port);
  return parsed;
}

Error checkRedirect(const ParsedUrl& next, int requestsMade) {
  if (requestsMade < 10 && next.scheme == "https" && !next.userInfo) return {};
  return Error::msg("insecure or excessive redirects refused");
}

void EasyFree::operator()(CURL* h) const { curl_easy_cleanup(h); }
void MultiFree::operator()(CURLM* h) const { curl_multi_cleanup(h); }
void ShareFree::operator()(CURLSH* h) const { curl_share_cleanup(h); }
void HeaderListFree::operator()(curl_slist* list) const { curl_slist_free_all(list); }

Attachment::Attachment(CURLM* multi, CURL* easy)
    : multi_(multi),
      easy_(easy),
      added_(multi != nullptr && curl_multi_add_handle(multi, easy) == CURLM_OK) {}

Attachment::~Attachment() {
  if (added_) curl_multi_remove_handle(multi_, easy_);
}

MultiLease::~MultiLease() {
  if (multi_) owner_.giveBack({std::move(multi_), watched_}, share_);
}

Client::Client(Policy policy)
    : policy_(std::move(policy)), systemCa_(defaultCaStore()), share_(curl_share_init()) {
  CURLSH* share = share_.get();
  if (share == nullptr) return;
  auto lockFn = [](CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Client*>(self)->shareLocks_[data % 8].lock();
  };
  auto unlockFn = [](CURL*, curl_lock_data data, void* self) {
    static_cast<Client*>(self)->shareLocks_[data % 8].unlock();
  };
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +lockFn);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +unlockFn);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // Connections are not put in the share: libcurl's shared connection cache is not safe for
  // transfers running on several threads at once. Each exchange borrows a multi handle whose
  // cache keeps that worker's idle connections instead.
}

void Client::closeIdle() {
  // Destroyed after the lock is released: closing takes time. The shared cache stops once
  // its last request, if one still runs, has ended.
  std::vector<IdleCache> gone;
  std::shared_ptr<Multiplexer> shared;
  std::lock_guard lock(mu_);
  gone.swap(idle_);
  shared.swap(shared_);
  sharedFailed_ = false;
}

Client::Route Client::route(const std::string& origin, int64_t bodyBytes, const Context& scope,
                            bool& waited) {
  bool small = bodyBytes <= policy_.sharedBodyLimit;
  auto giveUp = std::chrono::steady_clock::now() + kProbeWait;
  std::unique_lock lock(mu_);
  while (true) {
    Origin& o = origins_[origin];
    if (!o.probing) {
      if (o.http2) return *o.http2 && small ? Route::kShared : Route::kOwn;
      o.probing = true;
      return Route::kProbe;
    }
    // Another request is learning the protocol; a large body goes its own way regardless.
    if (!small) return Route::kOwn;
    // Waited long enough: when the probe has learnt HTTP/2 and only its body keeps it, on
    // the shared cache all the same (with a connection of its own, then).
    if (waited || scope.canceled()) return o.http2.value_or(false) ? Route::kShared : Route::kOwn;
    learning_.wait_for(lock, std::chrono::milliseconds(50));
    if (!o.probing || std::chrono::steady_clock::now() >= giveUp) waited = true;
  }
}

void Client::learnt(const std::string& origin, bool http2, bool holdWaiters) {
  std::lock_guard lock(mu_);
  Origin& o = origins_[origin];
  o.http2 = http2;
  if (o.probing && !holdWaiters) {
    o.probing = false;
    learning_.notify_all();
  }
}

void Client::probeEnded(const std::string& origin) {
  std::lock_guard lock(mu_);
  Origin& o = origins_[origin];
  if (o.probing) {
    o.probing = false;
    learning_.notify_all();
  }
}

std::optional<SharedEnding> Client::runShared(SharedRequest& request, const Context& scope) {
  std::shared_ptr<Multiplexer> shared;
  {
    std::lock_guard lock(mu_);
    if (!shared_ && !sharedFailed_) {
      shared_ = Multiplexer::start(nullptr);
      sharedFailed_ = !shared_;
    }
    shared = shared_;
  }
  if (!shared) return std::nullopt;
  return shared->run(request, scope);
}

MultiLease Client::borrow() {
  while (true) {
    IdleCache cache;
    {
      std::lock_guard lock(mu_);
      if (idle_.empty()) break;
      // The longest idle first, so that every worker's connection keeps being used and none
      // is left to the publisher's idle limit while the others carry the run.
      cache = std::move(idle_.front());
      idle_.erase(idle_.begin());
    }
    if (!cache.watched || !socketHasInput(*cache.watched)) {
      return MultiLease(*this, std::move(cache.multi), false);
    }
    // Dropped here, closing its connections: one of them received bytes no request asked for.
  }
  return MultiLease(*this, MultiHandle(curl_multi_init()), true);
}

void Client::giveBack(IdleCache cache, bool share) {
  std::lock_guard lock(mu_);
  if (share && !shared_ && !sharedFailed_) {
    shared_ = Multiplexer::start(std::move(cache.multi));
    sharedFailed_ = !shared_;
    return;
  }
  idle_.push_back(std::move(cache));
}

EasyHandle Client::newRequest(const std::string& url) const {
  EasyHandle handle(curl_easy_init());
  CURL* h = handle.get();
  if (h == nullptr) return handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // the exchange applies the redirect rule
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy_.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(policy_.keepAlive.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(policy_.keepAlive.count()));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  // Bodies arrive as published: never decoded, and compression is never asked for.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // A proxy's CONNECT answer is not the publisher's response.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The TLS library's own convention for another trust store (tests use a local authority).
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if ((file == nullptr || *file == '\0') && (dir == nullptr || *dir == '\0')) {
    file = systemCa_.file.c_str();
    dir = systemCa_.dir.c_str();
  }
  if (file != nullptr && *file != '\0') curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (dir != nullptr && *dir != '\0') curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  return handle;
}

Result<std::unique_ptr<Client>> makeClient(Policy policy) {
  static std::once_flag once;
  static CURLcode initResult = CURLE_OK;
  std::call_once(once, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (initResult != CURLE_OK) return Error::msg(kNotStarted);
  bool systemNeeded = tlsNeedsCaProbe();
  if (Error e = checkTrustStore(envText("SSL_CERT_FILE"), envText("SSL_CERT_DIR"), defaultCaStore(),
                                systemNeeded)) {
    return e;
  }
  auto client = std::make_unique<Client>(std::move(policy));
  if (!client->started()) return Error::msg(kNotStarted);
  return client;
}

}  // namespace quillmere
