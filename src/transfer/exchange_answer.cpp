// The body's path: libcurl's callback hands over each received chunk; the bytes of a resumed
// 200 answer that the partial file already holds go to a fresh digest for comparison only;
// the rest go through the body sink to the partial file and then the running digest. Before
// the exchange returns, the buffered bytes are written and the digest has caught up with the
// file.

#include "transfer/exchange_impl.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "base/format.h"
#include "library/digest.h"
#include "transfer/connection.h"
#include "transfer/http_date.h"
#include "transfer/progress.h"

namespace quillmere {

size_t Exchange::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* x = static_cast<Exchange*>(self);
  size_t len = size * count;
  if (x->inBody_) return len;  // trailers after a chunked body
  if (!x->head_.addLine(std::string_view(data, len))) return len;
  return x->onHeadersDone() ? len : 0;
}

void Exchange::learnProtocol() {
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
}

bool Exchange::onHeadersDone() {
  learnProtocol();
  const ResponseHead& r = head_;
  std::string location = r.first("Location");
  if (isRedirect(r.code) && !location.empty()) {
    Result<ParsedUrl> next = parseUrl(location, currentUrl_);
    if (!next.ok()) {
      fail(
          transferFailed(errorf("failed to parse Location header %q: %v", location, next.error())));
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

size_t Exchange::onBody(char* data, size_t size, size_t count, void* self) {
  auto* x = static_cast<Exchange*>(self);
  size_t len = size * count;
  if (!x->inBody_) return len;
  return x->take(data, len) ? len : 0;
}

bool Exchange::take(const char* data, size_t len) {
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
      fail(Error::msg(kExtraData));
      return false;
    }
  }
  return true;
}

}  // namespace quillmere
