#include "measure.h"

#include <cstring>

#include <curl/curl.h>

#include "base/format.h"
#include "base/text.h"
#include "library/digest.h"
#include "transfer/client.h"

namespace quillmere {

namespace {

constexpr char kUserAgent[] = "User-Agent: Quillmere-catalog-maker/1.0.0";
// A stalled body fails after this long without a byte.
constexpr long kStallSeconds = 120;

// What one response said and sent; the header fields are those of the last response.
struct Exchange {
  CURL* handle = nullptr;
  Sha256 digest;
  int64_t received = 0;
  int64_t contentLength = -1;
  std::string contentEncoding;
  std::string location;
  Error failure;  // a digest failure inside the write callback
};

long statusOf(CURL* h) {
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

size_t onHeader(char* data, size_t size, size_t n, void* self) {
  auto* x = static_cast<Exchange*>(self);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {  // a new response (after a 1xx or a redirect)
    x->contentLength = -1;
    x->contentEncoding.clear();
    x->location.clear();
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view name = line.substr(0, colon);
  std::string value(trimSpace(line.substr(colon + 1)));
  if (equalFoldAscii(name, "content-length")) {
    x->contentLength = std::strtoll(value.c_str(), nullptr, 10);
  } else if (equalFoldAscii(name, "content-encoding")) {
    x->contentEncoding = value;
  } else if (equalFoldAscii(name, "location")) {
    x->location = value;
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* self) {
  auto* x = static_cast<Exchange*>(self);
  if (statusOf(x->handle) != 200) return size * n;  // a redirect's or an error's page
  if (Error e = x->digest.update(std::string_view(data, size * n))) {
    x->failure = e;
    return 0;
  }
  x->received += static_cast<int64_t>(size * n);
  return size * n;
}

// Runs one request to its end on a borrowed connection cache.
CURLcode perform(Client& client, CURL* h) {
  MultiLease lease = client.borrow();  // goes back to the client on return
  CURLM* multi = lease.get();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, h);
  CURLcode result = CURLE_OK;
  for (int running = 1; running > 0;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_SEND_ERROR;
      break;
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == h) result = m->data.result;
  }
  curl_multi_remove_handle(multi, h);
  return result;
}

bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

}  // namespace

Result<Measured> measureUrl(Client& client, const std::string& url) {
  Result<ParsedUrl> target = parseUrl(url);
  if (!target.ok()) return target.error();
  if (Error e = checkRedirect(*target, 0)) return Error::msg("only HTTPS publisher URLs are permitted");
  for (int requests = 1;; ++requests) {
    Exchange x;
    EasyHandle easy = client.newRequest(target->url);
    x.handle = easy.get();
    if (x.handle == nullptr) return Error::msg("cannot start the HTTPS client");
    curl_slist* headers = curl_slist_append(nullptr, kUserAgent);
    headers = curl_slist_append(headers, "Accept-Encoding: identity");
    char reason[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(x.handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(x.handle, CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(x.handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(x.handle, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(x.handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(x.handle, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(x.handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(x.handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    CURLcode rc = perform(client, x.handle);
    long code = statusOf(x.handle);
    easy.reset();
    curl_slist_free_all(headers);

    if (x.failure) return x.failure;
    if (rc != CURLE_OK) return errorf("transfer failed (%s)", reason[0] ? reason : curl_easy_strerror(rc));
    if (isRedirect(code) && !x.location.empty()) {
      target = parseUrl(x.location, target->url);
      if (!target.ok()) return target.error();
      if (Error e = checkRedirect(*target, requests)) return e;
      continue;
    }
    if (code != 200) return Error::server(static_cast<int>(code), {});
    if (!x.contentEncoding.empty() && !equalFoldAscii(x.contentEncoding, "identity")) {
      return Error::msg("unexpected content encoding");
    }
    if (x.contentLength >= 0 && x.contentLength != x.received) return Error::msg("published file size changed");
    Result<std::string> sum = x.digest.sum();
    if (!sum.ok()) return sum.error();
    return Measured{x.received, *sum};
  }
}

}  // namespace quillmere
