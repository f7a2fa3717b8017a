// One exchange is driven on the calling worker's thread through a multi handle that the client
// lends it, or, for a small body from a host that speaks HTTP/2, by the client's network
// thread on the shared connection while the worker waits; either way cancellation
// (curl_multi_wakeup from the context's callback) and the timers (handshake, response
// headers, idle body) are seen at once rather than at libcurl's next progress call, and the
// callbacks below run on one thread at a time. Redirects are followed here, one request at a time,
// so that the rule about them is exactly ours: the response to a followed redirect is dropped
// unread, and the next request repeats the first one's headers.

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
#include "transfer/exchange_impl.h"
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

Error outOfMemory() { return transferFailed("out of memory"); }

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

}  // namespace

Error transferFailed(const Error& cause) { return Error::wrap("transfer failed (%w)", cause); }
Error transferFailed(std::string cause) { return transferFailed(Error::msg(std::move(cause))); }

Error Exchange::run(ParsedUrl url) {
  headers_ = requestHeaders(offset_);
  if (!headers_) return outOfMemory();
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

Error Exchange::perform(const ParsedUrl& url) {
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
    if (!easy) return outOfMemory();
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
  if (!easy) return outOfMemory();
  easy_ = easy.get();
  ScopeGuard forget([&] { easy_ = nullptr; });
  Attachment attached(multi.get(), easy_);
  if (!attached.added()) return outOfMemory();
  drive(multi.get());
  if (shareConnection_ && ending_.done) multi.share();
  if (ending_.done && ending_.rc == CURLE_OK) {
    if (std::optional<std::intptr_t> kept = keptConnection(easy_)) multi.watch(*kept);
  }
  return conclude(errorText);
}

EasyHandle Exchange::prepare(const std::string& url, char* errorText) {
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

void Exchange::drive(CURLM* multi) {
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

bool Exchange::due(Clock::time_point now) {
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

void Exchange::noteConnected(Clock::time_point now) {
  if (sentAt_ || connectedAt_) return;
  long port = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_LOCAL_PORT, &port) == CURLE_OK && port != 0) {
    connectedAt_ = now;
  }
}

std::optional<Clock::time_point> Exchange::handshakeDeadline() const {
  if (sentAt_ || !connectedAt_) return std::nullopt;  // not connected yet, or ready
  return *connectedAt_ + client_.policy().tlsHandshakeTimeout;
}

Clock::time_point Exchange::wakeAt(Clock::time_point now) const {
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

Error Exchange::conclude(const char* errorText) const {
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
    return Error::msg(kExtraData);
  }
  if (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE) return Error::unexpectedEof();
  return Error::msg(cause);
}

int Exchange::onSend(void* self, char*, char*, int, int) {
  static_cast<Exchange*>(self)->sentAt_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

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
