// One exchange is driven on the calling worker's thread through a multi handle that the client
// lends it, or, for a small body from a host that speaks HTTP/2, by the client's network
// thread on the shared connection while the worker waits; either way cancellation
// (curl_multi_wakeup from the context's callback) and the timers (handshake, response
// headers, idle body) are seen at once rather than at libcurl's next progress call, and the
// callbacks below run on one thread at a time. Redirects are followed here, one request at a time,
// so that the rule about them is exactly ours: the response to a followed redirect is dropped
// unread, and the next request repeats the first one's headers.
//
// The body's path: libcurl's callback hands over each received chunk; the bytes of a resumed
// 200 answer that the partial file already holds go to a fresh digest for comparison only;
// the rest go through the body sink to the partial file and then the running digest. Before
// the exchange returns, the buffered bytes are written and the digest has caught up with the
// file.

#include "transfer/exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/scope_guard.h"
#include "library/digest.h"
#include "transfer/body_sink.h"
#include "transfer/client.h"
#include "transfer/connection.h"
#include "transfer/http_date.h"
#include "transfer/progress.h"
#include "transfer/response.h"

namespace quillmere {

namespace {

using Clock = std::chrono::steady_clock;

// Received bytes still in the sink's buffer are written out once the publisher pauses this
// long.
constexpr std::chrono::milliseconds kPauseFlush{20};
// The longest single wait for socket activity, so the timers are looked at regularly.
constexpr std::chrono::seconds kLongestPoll{1};
constexpr char kUserAgent[] = "User-Agent: Quillmere/1.0.0 (https://quillmere.org)";

// No response arrived: the cause is shown without the method and URL.
Error transferFailed(const Error& cause) { return Error::wrap("transfer failed (%w)", cause); }
Error transferFailed(std::string cause) { return transferFailed(Error::msg(std::move(cause))); }

// The publisher's certificate failed the check (unknown authority, expired, another name):
// another attempt gets the same answer, so the library's words come with what to do.
Error untrusted(std::string cause) {
  return Error::wrap(
      "transfer failed (%w). Check the system clock and the address, or trust the publisher's "
      "authority in the system's certificate store or with SSL_CERT_FILE set to a PEM bundle",
      Error::ofKind(ErrorKind::kUntrusted, std::move(cause)));
}

// The request headers: exactly User-Agent, Accept-Encoding and, to resume, Range. Empty when
// out of memory.
HeaderList requestHeaders(int64_t offset) {
  std::vector<std::string> lines = {kUserAgent, "Accept-Encoding: identity",
                                    "Accept:"};  // "Accept:" drops libcurl's own Accept header
  if (offset > 0) lines.push_back(format("Range: bytes=%d-", offset));
  HeaderList list;
  for (const std::string& line : lines) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return nullptr;  // what was built is freed by its owner
    if (!list) list.reset(head);          // later appends keep the first node as the head
  }
  return list;
}

class Exchange final : public SharedRequest {
 public:
  Exchange(const Context& scope, Client& client, OpenFile& partial, Sha256& digest, int64_t offset,
           const File& entry, progress& counters)
      : scope_(scope),
        client_(client),
        partial_(partial),
        digest_(digest),
        offset_(offset),
        size_(entry.Size),
        counters_(counters) {}

  Error run(ParsedUrl url) {
    headers_ = requestHeaders(offset_);
    if (!headers_) return transferFailed("out of memory");
    Error result;
    for (int requests = 1;; ++requests) {
      requestsMade_ = requests;
      result = perform(url);
      if (!result.ok() || redirectTo_.url.empty()) break;
      url = redirectTo_;
    }
    if (sink_) {
      // A write error wins: it means the digest may lag the file, which the caller must know.
      if (Error e = sink_->finish()) return e;
    }
    return result;
  }

 private:
  // How driving one request ended.
  struct Ending {
    bool done = false;  // libcurl finished the request; rc says how
    CURLcode rc = CURLE_OK;
    const char* timedOut = nullptr;  // which of our timers ended it, if one did
  };

  // One request and its response. Success with redirectTo_ set means: follow it.
  Error perform(const ParsedUrl& url) {
    currentUrl_ = url.url;
    redirectTo_ = ParsedUrl{};
    origin_.clear();
    shareConnection_ = false;
    head_ = ResponseHead{};
    connectedAt_.reset();
    sentAt_.reset();
    ending_ = Ending{};
    bool waited = false;
    Client::Route route = client_.route(url.origin, size_ - offset_, scope_, waited);
    if (route == Client::Route::kProbe) probing_ = url.origin;
    ScopeGuard probeEnds([&] {
      if (probing_.empty()) return;
      client_.probeEnded(probing_);
      probing_.clear();
    });
    char errorText[CURL_ERROR_SIZE] = {};  // outlives the request that writes it
    if (route == Client::Route::kShared) {
      EasyHandle easy = prepare(url.url, errorText);
      if (!easy) return transferFailed("out of memory");
      easy_ = easy.get();
      ScopeGuard forget([&] { easy_ = nullptr; });
      origin_ = url.origin;
      curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, 1L);  // wait for the connection, not beside it
      if (std::optional<SharedEnding> shared = client_.runShared(*this, scope_)) {
        ending_.done = shared->done;
        ending_.rc = static_cast<CURLcode>(shared->rc);
        if (shared->multiError != 0) {
          fail(transferFailed(curl_multi_strerror(static_cast<CURLMcode>(shared->multiError))));
        }
        return conclude(errorText);
      }
      origin_.clear();  // the network thread could not start: a cache of its own after all
    }
    // Released in reverse order: the request leaves the multi handle, is freed, and only then
    // does the multi handle go back to the client.
    MultiLease multi = client_.borrow();
    EasyHandle easy = prepare(url.url, errorText);
    if (!easy) return transferFailed("out of memory");
    easy_ = easy.get();
    ScopeGuard forget([&] { easy_ = nullptr; });
    Attachment attached(multi.get(), easy_);
    if (!attached.added()) return transferFailed("out of memory");
    drive(multi.get());
    if (shareConnection_ && ending_.done) multi.share();
    if (ending_.done && ending_.rc == CURLE_OK) {
      if (std::optional<std::intptr_t> kept = keptConnection(easy_)) multi.watch(*kept);
    }
    return conclude(errorText);
  }

  EasyHandle prepare(const std::string& url, char* errorText) {
    EasyHandle easy = client_.newRequest(url);
    CURL* h = easy.get();
    if (h == nullptr) return easy;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Exchange::onSend);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
    return easy;
  }

  // Runs the request on a multi handle of its own until libcurl finishes it, a callback
  // refuses it, or due() ends it.
  void drive(CURLM* multi) {
    // Destroyed before the multi handle goes back to the client, so a late cancellation
    // never wakes a handle that another exchange has borrowed meanwhile.
    Context::Registration wake = scope_.onCancel([multi] { curl_multi_wakeup(multi); });
    while (true) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          ending_.rc = msg->data.result;
          ending_.done = true;
        }
      }
      if (ending_.done) return;
      if (mc != CURLM_OK) {
        fail(transferFailed(curl_multi_strerror(mc)));
        return;
      }
      Clock::time_point now = Clock::now();
      if (due(now)) return;
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt(now) - now);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 1)),
                      nullptr);
    }
  }

  CURL* handle() const override { return easy_; }

  // After libcurl's work: whether the request ends now, by cancellation (of the caller's
  // context or by the idle timer, which cancels this exchange alone), the header or the
  // handshake timer, or a failed write of the received bytes once the publisher paused.
  bool due(Clock::time_point now) override {
    if (scope_.canceled()) return true;
    noteConnected(now);
    if (inBody_ && now >= idleDeadline_) {
      scope_.cancel();
      return true;
    }
    if (!inBody_ && sentAt_ && now >= *sentAt_ + client_.policy().headerTimeout) {
      ending_.timedOut = "timeout awaiting response headers";
      return true;
    }
    std::optional<Clock::time_point> handshakeEnd = handshakeDeadline();
    if (handshakeEnd && now >= *handshakeEnd) {
      ending_.timedOut = "TLS handshake timeout";
      return true;
    }
    if (sink_ && sink_->pending() && now >= lastData_ + kPauseFlush) {
      if (Error e = sink_->flush()) {
        fail(e);
        return true;
      }
    }
    return false;
  }

  // The TCP connection is up once libcurl knows its local port; libcurl then starts the TLS
  // handshake at once, in the same call. (Its own connection times appear only when the
  // handshake is over too.)
  void noteConnected(Clock::time_point now) {
    if (sentAt_ || connectedAt_) return;
    long port = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_LOCAL_PORT, &port) == CURLE_OK && port != 0) {
      connectedAt_ = now;
    }
  }

  // While the TLS handshake runs on a new connection: when it must have ended. libcurl's own
  // connect limit covers the TCP set-up and the handshake together; this one is the
  // handshake's alone.
  std::optional<Clock::time_point> handshakeDeadline() const {
    if (sentAt_ || !connectedAt_) return std::nullopt;  // not connected yet, or ready
    return *connectedAt_ + client_.policy().tlsHandshakeTimeout;
  }

  // When the next timer needs looking at: the idle timer in the body, the header timer once
  // the request is sent, the handshake's during it, and soon while received bytes wait in
  // the sink.
  Clock::time_point wakeAt(Clock::time_point now) const override {
    Clock::time_point at = now + kLongestPoll;
    std::optional<Clock::time_point> handshakeEnd = handshakeDeadline();
    if (inBody_) {
      at = std::min(at, idleDeadline_);
    } else if (sentAt_) {
      at = std::min(at, *sentAt_ + client_.policy().headerTimeout);
    } else if (handshakeEnd) {
      at = std::min(at, *handshakeEnd);
    }
    if (sink_ && sink_->pending()) at = std::min(at, lastData_ + kPauseFlush);
    return at;
  }

  // The error of a request that ended, success when the file's bytes are all here.
  Error conclude(const char* errorText) const {
    if (!failure_.ok()) return failure_;
    if (!redirectTo_.url.empty()) return {};
    if (ending_.timedOut != nullptr) return transferFailed(ending_.timedOut);
    if (!ending_.done) {  // cancelled: by the caller, or by the idle timer
      return inBody_ ? scope_.err() : transferFailed(scope_.err());
    }
    CURLcode rc = ending_.rc;
    // The library's own sentence, as it wrote it.
    std::string cause = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE) {
      return untrusted(cause);
    }
    if (!inBody_) return transferFailed(rc == CURLE_OK ? std::string("no response") : cause);
    if (closedByPeer(rc, errorText)) {
      // The end of the stream, as OpenSSL reports it: the end of a body that has neither a
      // length nor chunks, or a body cut short.
      bool chunked = head_.first("Transfer-Encoding").find("chunked") != std::string::npos;
      rc = announced_ || chunked ? CURLE_PARTIAL_FILE : CURLE_OK;
    }
    if (prefixLeft_ == 0 && bodyLeft_ == 0) {
      // With an announced length the rest of the body is never looked at; without one the
      // body must end cleanly right after the expected bytes.
      if (announced_ || rc == CURLE_OK) return {};
      return Error::msg("publisher sent unexpected extra data");
    }
    if (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE) return Error::unexpectedEof();
    return Error::msg(cause);
  }

  void fail(Error e) {
    if (failure_.ok()) failure_ = std::move(e);
  }

  static int onSend(void* self, char*, char*, int, int) {
    static_cast<Exchange*>(self)->sentAt_ = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* x = static_cast<Exchange*>(self);
    size_t len = size * count;
    if (x->inBody_) return len;  // trailers after a chunked body
    if (!x->head_.addLine(std::string_view(data, len))) return len;
    return x->onHeadersDone() ? len : 0;
  }

  // A response tells the protocol that its host speaks. A request on the shared connection
  // that met HTTP/1 there (the host no longer offers HTTP/2) closes that connection after
  // it, since bytes that arrive on an idle HTTP/1 connection are not looked at there.
  void learnProtocol() {
    long version = 0;
    curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
    bool http2 = version == CURL_HTTP_VERSION_2_0;
    if (!probing_.empty()) {
      // A small probe ends soon: the requests waiting for it take over its connection then.
      shareConnection_ = http2 && size_ - offset_ <= client_.policy().sharedBodyLimit;
      client_.learnt(probing_, http2, shareConnection_);
    }
    if (!origin_.empty() && !http2) {
      client_.learnt(origin_, false, false);
      curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    }
    if (!http2 && tlsHidesStrayInput()) curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
  }

  // Decides about a complete response head; false stops the response (its body is not read).
  bool onHeadersDone() {
    learnProtocol();
    const ResponseHead& r = head_;
    std::string location = r.first("Location");
    if (isRedirect(r.code) && !location.empty()) {
      Result<ParsedUrl> next = parseUrl(location, currentUrl_);
      if (!next.ok()) {
        fail(transferFailed(
            errorf("failed to parse Location header %q: %v", location, next.error())));
        return false;
      }
      if (Error refused = checkRedirect(*next, requestsMade_)) {
        fail(transferFailed(refused));
        return false;
      }
      redirectTo_ = *next;
      return false;
    }
    std::string encoding = r.first("Content-Encoding");
    if (!encoding.empty() && encoding != "identity") {
      fail(Error::msg("unexpected content encoding"));
      return false;
    }
    std::optional<int64_t> length = announcedLength(r);
    if (r.code == 200) {
      if (length && *length != size_) {
        fail(Error::msg("published file size changed"));
        return false;
      }
      prefixLeft_ = offset_;
    } else if (r.code == 206) {
      if (r.first("Content-Range") != format("bytes %d-%d/%d", offset_, size_ - 1, size_)) {
        fail(Error::msg("publisher sent a different byte range"));
        return false;
      }
      if (length && *length != size_ - offset_) {
        fail(Error::msg("partial size changed"));
        return false;
      }
      prefixLeft_ = 0;
    } else {
      auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(pauseFor(r.first("Retry-After")));
      fail(Error::server(static_cast<int>(r.code), wait));
      return false;
    }
    announced_ = length.has_value();
    bodyLeft_ = size_ - offset_;
    inBody_ = true;
    idleDeadline_ = Clock::now() + client_.policy().idleTimeout;
    sink_.emplace(partial_, digest_, bodyLeft_);
    sink_->start();
    return true;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* x = static_cast<Exchange*>(self);
    size_t len = size * count;
    if (!x->inBody_) return len;
    return x->take(data, len) ? len : 0;
  }

  // The copy loop over one received chunk; false stops the response.
  bool take(const char* data, size_t len) {
    if (scope_.canceled()) {
      fail(scope_.err());
      return false;
    }
    lastData_ = Clock::now();
    idleDeadline_ = lastData_ + client_.policy().idleTimeout;
    while (len > 0) {
      if (prefixLeft_ > 0) {
        size_t m = static_cast<size_t>(std::min<int64_t>(prefixLeft_, static_cast<int64_t>(len)));
        counters_.network.fetch_add(static_cast<int64_t>(m), std::memory_order_relaxed);
        if (Error e = prefix_.update(std::string_view(data, m))) {
          fail(e);
          return false;
        }
        prefixLeft_ -= static_cast<int64_t>(m);
        data += m;
        len -= m;
        if (prefixLeft_ == 0 && !hashEqual(prefix_, digest_)) {
          fail(Error::msg(
              "saved partial file differs from the publisher. Move it aside to start over"));
          return false;
        }
      } else if (bodyLeft_ > 0) {
        size_t m = static_cast<size_t>(std::min<int64_t>(bodyLeft_, static_cast<int64_t>(len)));
        counters_.network.fetch_add(static_cast<int64_t>(m), std::memory_order_relaxed);
        if (Error e = sink_->add(data, m)) {
          fail(e);
          return false;
        }
        bodyLeft_ -= static_cast<int64_t>(m);
        data += m;
        len -= m;
        // The client library reads no further than the announced length, so what the
        // publisher sent beyond it still waits on the connection and would be read as the
        // start of the next answer there.
        if (bodyLeft_ == 0 && announced_ && strayInput(easy_)) {
          curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
        }
      } else if (announced_) {
        return false;  // everything announced has arrived; the rest is not read
      } else {
        counters_.network.fetch_add(1, std::memory_order_relaxed);
        fail(Error::msg("publisher sent unexpected extra data"));
        return false;
      }
    }
    return true;
  }

  const Context& scope_;
  Client& client_;
  OpenFile& partial_;
  Sha256& digest_;
  const int64_t offset_;
  const int64_t size_;
  progress& counters_;
  HeaderList headers_;

  CURL* easy_ = nullptr;  // the request being performed
  int requestsMade_ = 0;
  std::string currentUrl_;
  ParsedUrl redirectTo_;
  std::string probing_;           // the origin whose protocol this request is the first to learn
  std::string origin_;            // the origin of a request on the shared connection
  bool shareConnection_ = false;  // the probe's connection becomes the shared one
  Ending ending_;                 // of the request being performed
  ResponseHead head_;
  std::optional<Clock::time_point> connectedAt_;  // the TCP connection of this request
  std::optional<Clock::time_point> sentAt_;
  Error failure_;  // the first failure a callback detected

  bool inBody_ = false;
  bool announced_ = false;
  int64_t prefixLeft_ = 0;  // bytes of a resumed 200 answer still to compare
  int64_t bodyLeft_ = 0;    // bytes still to append
  Clock::time_point idleDeadline_;
  Clock::time_point lastData_;  // when body bytes last arrived
  Sha256 prefix_;
  std::optional<BodySink> sink_;
};

}  // namespace

Error stream(const Context& ctx, Client& client, std::string_view source, OpenFile& partial,
             Sha256& digest, int64_t offset, const File& entry, progress& counters) {
  Context scope = ctx.child();
  ScopeGuard cancelOnReturn([&] { scope.cancel(); });

  Result<ParsedUrl> url = parseUrl(source);
  if (!url.ok()) return url.error();
  if (url->scheme != "https" || url->userInfo) {
    return Error::msg("only HTTPS publisher URLs are permitted");
  }
  Exchange exchange(scope, client, partial, digest, offset, entry, counters);
  return exchange.run(*url);
}

}  // namespace quillmere
