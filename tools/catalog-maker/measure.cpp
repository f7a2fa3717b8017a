#include "measure.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <curl/curl.h>

#include "base/format.h"
#include "base/text.h"
#include "library/digest.h"
#include "platform/confined_dir.h"
#include "transfer/client.h"

namespace quillmere {

namespace {

constexpr char kUserAgent[] = "User-Agent: Quillmere-catalog-maker/1.0.0";
// A stalled body fails after this long without a byte.
constexpr long kStallSeconds = 120;
constexpr size_t kLocalBlock = size_t{1} << 20;

// What one response said and sent; the header fields are those of the last response.
struct Exchange {
  CURL* handle = nullptr;
  bool ranged = false;                // a request for the last byte: the body is kept, not digested
  PartialMeasure* partial = nullptr;  // where a measured body goes
  int64_t offset = 0;                 // what partial held when the request was sent
  bool restarted = false;             // a whole answer to a resumed request reset partial
  std::atomic<int64_t>* received = nullptr;
  int64_t bodyBytes = 0;
  unsigned char last = 0;
  std::string kept;      // the first byte of a ranged request's body
  bool stopped = false;  // the body was cut off on purpose after that byte
  int64_t contentLength = -1;
  std::string contentEncoding, contentRange, location, etag, lastModified;
  Error failure;  // a digest failure or a body too long, inside the write callback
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
    x->contentRange.clear();
    x->location.clear();
    x->etag.clear();
    x->lastModified.clear();
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view name = line.substr(0, colon);
  std::string value(trimSpace(line.substr(colon + 1)));
  if (equalFoldAscii(name, "content-length")) {
    char* end = nullptr;
    long long v = std::strtoll(value.c_str(), &end, 10);
    x->contentLength = end != nullptr && *end == '\0' && !value.empty() && v >= 0 ? v : -2;
  } else if (equalFoldAscii(name, "content-encoding")) {
    x->contentEncoding = value;
  } else if (equalFoldAscii(name, "content-range")) {
    x->contentRange = value;
  } else if (equalFoldAscii(name, "location")) {
    x->location = value;
  } else if (equalFoldAscii(name, "etag")) {
    x->etag = value;
  } else if (equalFoldAscii(name, "last-modified")) {
    x->lastModified = value;
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* self) {
  auto* x = static_cast<Exchange*>(self);
  const size_t len = size * n;
  long code = statusOf(x->handle);
  if (x->ranged && code == 206) {
    // The range asked for runs to the end, so a longer file sends more than the one byte;
    // its first byte and Content-Range tell enough, and the rest is not read.
    x->kept.append(data, std::min<size_t>(len, 1 - x->kept.size()));
    if (x->kept.size() == 1 && len > 0) x->stopped = true;
    return x->stopped ? 0 : len;
  }
  // A resumed request continues with 206; a 200 answer sends the whole file again.
  if (code != 200 && !(code == 206 && x->offset > 0))
    return len;  // a redirect's or an error's page
  if (x->ranged && len > 0) {
    x->failure =
        Error::msg("publisher ignores byte ranges; check this mirror with --check-mirrors");
    return 0;
  }
  PartialMeasure& p = *x->partial;
  // The range is proved before its first byte reaches the digest, which must only ever hold a
  // prefix of the file.
  if (code == 206 && x->bodyBytes == 0 &&
      !x->contentRange.starts_with(format("bytes %d-", x->offset))) {
    x->failure = Error::msg("publisher sent a different byte range");
    return 0;
  }
  if (code == 200 && x->offset > 0 && !x->restarted) {
    p = PartialMeasure();
    x->restarted = true;
  }
  if (Error e = p.digest.update(std::string_view(data, len))) {
    x->failure = e;
    return 0;
  }
  if (len > 0) p.last = static_cast<unsigned char>(data[len - 1]);
  p.held += static_cast<int64_t>(len);
  x->bodyBytes += static_cast<int64_t>(len);
  x->received->fetch_add(static_cast<int64_t>(len), std::memory_order_relaxed);
  return len;
}

// Runs one request to its end on a borrowed connection cache; a cancellation of ctx wakes the
// wait at once and ends the request.
CURLcode perform(const Context& ctx, Client& client, CURL* h) {
  MultiLease lease = client.borrow();  // goes back to the client on return
  CURLM* multi = lease.get();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, h);
  CURLcode result = CURLE_OK;
  {
    Context::Registration wake = ctx.onCancel([multi] { curl_multi_wakeup(multi); });
    for (int running = 1; running > 0;) {
      if (ctx.canceled()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_SEND_ERROR;
        break;
      }
      if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == h && result == CURLE_OK)
      result = m->data.result;
  }
  curl_multi_remove_handle(multi, h);
  return result;
}

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// One GET of url with the extra headers, redirects followed; x holds the final response.
Result<long> request(const Context& ctx, Client& client, const std::string& url,
                     const std::vector<std::string>& extra, Exchange& x) {
  Result<ParsedUrl> target = parseUrl(url);
  if (!target.ok()) return target.error();
  if (checkRedirect(*target, 0)) return Error::msg("only HTTPS publisher URLs are permitted");
  for (int requests = 1;; ++requests) {
    EasyHandle easy = client.newRequest(target->url);
    x.handle = easy.get();
    if (x.handle == nullptr) return Error::msg("cannot start the HTTPS client");
    curl_slist* headers = curl_slist_append(nullptr, kUserAgent);
    headers = curl_slist_append(headers, "Accept-Encoding: identity");
    for (const std::string& h : extra) headers = curl_slist_append(headers, h.c_str());
    char reason[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(x.handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(x.handle, CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(x.handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(x.handle, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(x.handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(x.handle, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(x.handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(x.handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    CURLcode rc = perform(ctx, client, x.handle);
    long code = statusOf(x.handle);
    easy.reset();
    x.handle = nullptr;
    curl_slist_free_all(headers);

    if (ctx.canceled()) return ctx.err();
    if (x.failure) return x.failure;
    if (rc == CURLE_WRITE_ERROR && x.stopped) rc = CURLE_OK;
    if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE) {
      return errorf("%s (%s)", kUntrusted, reason[0] ? reason : curl_easy_strerror(rc));
    }
    if (rc != CURLE_OK)
      return errorf("transfer failed (%s)", reason[0] ? reason : curl_easy_strerror(rc));
    if (isRedirect(code) && !x.location.empty()) {
      target = parseUrl(x.location, target->url);
      if (!target.ok()) return target.error();
      if (Error e = checkRedirect(*target, requests)) return e;
      continue;
    }
    if (!x.contentEncoding.empty() && !equalFoldAscii(x.contentEncoding, "identity")) {
      return Error::msg("unexpected content encoding");
    }
    return code;
  }
}

}  // namespace

bool isUntrusted(const Error& e) { return e.text().find(kUntrusted) != std::string::npos; }

Result<Measured> measureUrl(const Context& ctx, Client& client, const std::string& url,
                            const Measured* cached, PartialMeasure& partial,
                            std::atomic<int64_t>& received) {
  std::vector<std::string> extra;
  if (partial.held > 0) {
    extra.push_back(format("Range: bytes=%d-", partial.held));
  } else if (cached != nullptr) {
    if (!cached->etag.empty()) extra.push_back("If-None-Match: " + cached->etag);
    if (!cached->lastModified.empty())
      extra.push_back("If-Modified-Since: " + cached->lastModified);
  }
  Exchange x;
  x.received = &received;
  x.partial = &partial;
  x.offset = partial.held;
  Result<long> code = request(ctx, client, url, extra, x);
  if (!code.ok()) return code.error();
  if (*code == 304 && x.offset == 0 && !extra.empty()) {
    Measured same;
    same.unchanged = true;
    return same;
  }
  if (*code == 206 && x.offset > 0) {
    // "bytes <offset>-<last>/<total>", and the body brought partial to that total.
    std::string prefix = format("bytes %d-", x.offset);
    size_t slash = x.contentRange.find('/');
    long long total = slash == std::string::npos
                          ? -1
                          : std::strtoll(x.contentRange.c_str() + slash + 1, nullptr, 10);
    if (!x.contentRange.starts_with(prefix) || total != partial.held) {
      return Error::msg("publisher sent a different byte range");
    }
  } else if (*code != 200) {
    return Error::server(static_cast<int>(*code), {});
  }
  if (x.contentLength != -1 && x.contentLength != x.bodyBytes)
    return Error::msg("published file size changed");
  Result<std::string> sum = partial.digest.sum();
  if (!sum.ok()) return sum.error();
  return Measured{partial.held, *sum, partial.last, x.etag, x.lastModified, false};
}

Result<Tail> tailUrl(const Context& ctx, Client& client, const std::string& url, int64_t size) {
  std::atomic<int64_t> ignored{0};
  if (size == 0) {
    PartialMeasure none;
    Result<Measured> whole = measureUrl(ctx, client, url, nullptr, none, ignored);
    if (!whole.ok()) return whole.error();
    return Tail{whole->size, whole->last};
  }
  Exchange x;
  x.ranged = true;
  x.received = &ignored;
  // An open range from the last byte ("bytes=N-"), the form every server that resumes
  // downloads answers; the program's own resumed requests use it too.
  Result<long> code = request(ctx, client, url, {format("Range: bytes=%d-", size - 1)}, x);
  if (!code.ok()) return code.error();
  if (*code == 416) {
    // "bytes */<total>": the file is shorter than size.
    long long total = -1;
    if (x.contentRange.starts_with("bytes */"))
      total = std::strtoll(x.contentRange.c_str() + 8, nullptr, 10);
    return Tail{total, 0};
  }
  if (*code == 200)
    return Error::msg("publisher ignores byte ranges; check this mirror with --check-mirrors");
  if (*code != 206) return Error::server(static_cast<int>(*code), {});
  // "bytes <size-1>-<last>/<total>"; a longer file has a later last byte and a larger total.
  std::string prefix = format("bytes %d-", size - 1);
  size_t slash = x.contentRange.find('/');
  if (!x.contentRange.starts_with(prefix) || slash == std::string::npos || x.kept.size() != 1) {
    return Error::msg("publisher sent a different byte range");
  }
  char* end = nullptr;
  long long total = std::strtoll(x.contentRange.c_str() + slash + 1, &end, 10);
  if (end == nullptr || *end != '\0' || total < size)
    return Error::msg("publisher sent a different byte range");
  return Tail{total, static_cast<unsigned char>(x.kept[0])};
}

Result<Measured> measureLocal(const Context& ctx, const ConfinedDir& tree, const std::string& path,
                              const Measured* cached, std::atomic<int64_t>& received) {
  Result<OpenFile> file = tree.openFile(path, OpenMode::kRead);
  if (!file.ok()) return file.error();
  Result<EntryInfo> info = file->stat();
  if (!info.ok()) return info.error();
  if (!info->isRegular()) return Error::pathFailure("open", path, "not a regular file");
  std::string stamp = format("%d", info->modNanos);
  if (cached != nullptr && cached->size == info->size && cached->lastModified == stamp) {
    Measured same;
    same.unchanged = true;
    return same;
  }
  Sha256 digest;
  std::vector<char> buf(kLocalBlock);
  Measured m;
  for (;;) {
    if (ctx.canceled()) return ctx.err();
    Result<size_t> n = file->read(buf);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    if (Error e = digest.update(std::string_view(buf.data(), *n))) return e;
    m.size += static_cast<int64_t>(*n);
    m.last = static_cast<unsigned char>(buf[*n - 1]);
    received.fetch_add(static_cast<int64_t>(*n), std::memory_order_relaxed);
  }
  Result<std::string> sum = digest.sum();
  if (!sum.ok()) return sum.error();
  m.sha = *sum;
  m.lastModified = stamp;
  return m;
}

}  // namespace quillmere
