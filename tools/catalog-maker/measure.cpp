#include "measure.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <curl/curl.h>

#include "base/format.h"
#include "base/text.h"
#include "platform/confined_dir.h"
#include "transfer/client.h"

namespace quillmere {

namespace {

constexpr char kUserAgent[] = "User-Agent: Quillmere-catalog-maker/1.0.0";
constexpr char kIfNoneMatch[] = "If-None-Match: ";
constexpr char kIfModifiedSince[] = "If-Modified-Since: ";
constexpr char kFileChanged[] = "the file changed while it was read: %s";

// The request for the bytes from at to the end: an open range ("bytes=N-"), the form every
// server that resumes downloads answers; the program's own resumed requests use it too.
std::string rangeFrom(int64_t at) { return format("Range: bytes=%d-", at); }

// Whether a Content-Range ("bytes <first>-<last>/<total>") begins at byte at.
bool rangeBeginsAt(const std::string& contentRange, int64_t at) {
  return contentRange.starts_with(format("bytes %d-", at));
}

Error differentRange() { return Error::msg("publisher sent a different byte range"); }
// A stalled body fails after this long without a byte.
constexpr long kStallSeconds = 120;
constexpr size_t kLocalBlock = size_t{1} << 20;

// What one response said and sent; the header fields are those of the last response.
struct Exchange {
  enum Mode {
    kMeasure,  // the body goes into partial
    kProbe,    // a ranged request: the first byte of a 206 body is kept, a 200 body is not read
    kCheck,    // only the headers are read
  };
  Mode mode = kMeasure;
  CURL* handle = nullptr;
  std::string url;
  PartialMeasure* partial = nullptr;  // where a measured body goes
  int64_t offset = 0;                 // what partial held when the request was sent
  bool begun = false;                 // the body's first bytes were taken
  std::atomic<int64_t>* received = nullptr;
  int64_t bodyBytes = 0;
  std::string kept;      // the first byte of a probe's body
  bool stopped = false;  // the body was cut off on purpose
  int64_t contentLength = -1;
  std::string contentEncoding, contentRange, location, etag, lastModified;
  Error failure;  // a digest failure or a body too long, inside the write callback
};

// The total of a Content-Range value ("bytes 0-9/10", "bytes */10"), -1 when it has none.
int64_t rangeTotal(const std::string& contentRange) {
  size_t slash = contentRange.find('/');
  if (slash == std::string::npos) return -1;
  char* end = nullptr;
  long long total = std::strtoll(contentRange.c_str() + slash + 1, &end, 10);
  return end != nullptr && *end == '\0' && slash + 1 < contentRange.size() && total >= 0 ? total
                                                                                         : -1;
}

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
  if (x->mode == Exchange::kCheck || (x->mode == Exchange::kProbe && code == 200)) {
    x->stopped = true;
    return 0;
  }
  if (x->mode == Exchange::kProbe && code == 206) {
    // The range asked for runs to the end, so a longer file sends more than the one byte;
    // its first byte and Content-Range tell enough, and the rest is not read.
    x->kept.append(data, std::min<size_t>(len, 1 - x->kept.size()));
    if (x->kept.size() == 1 && len > 0) x->stopped = true;
    return x->stopped ? 0 : len;
  }
  // A resumed request continues with 206; a 200 answer sends the whole file again.
  if (x->mode != Exchange::kMeasure || (code != 200 && !(code == 206 && x->offset > 0)))
    return len;  // a redirect's or an error's page
  PartialMeasure& p = *x->partial;
  if (!x->begun) {
    // What the answer says of the file is proved before its first byte reaches the digest,
    // which must only ever hold a prefix of one version of the file.
    x->begun = true;
    Validators now{x->url, x->etag, x->lastModified, x->contentLength, false};
    if (code == 206) {
      if (!rangeBeginsAt(x->contentRange, x->offset)) {
        x->failure = differentRange();
        return 0;
      }
      now.size = rangeTotal(x->contentRange);
      if (std::string how = changeBetween(p.seen, now); !how.empty()) {
        x->failure = errorf("the file changed since its first %d bytes were read: %s", p.held, how);
        p.restart();
        return 0;
      }
    } else if (x->offset > 0) {
      p.restart();
    }
    p.seen = now;
    if (p.shown != nullptr) p.shown->size.store(now.size, std::memory_order_relaxed);
  }
  if (Error e = p.add(std::string_view(data, len))) {
    x->failure = e;
    return 0;
  }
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
    if (requests == 1) x.url = url;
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

// Asks url again, after the body, what it now says of the file (a conditional request for its
// last byte): a 304 answer, or validators equal to those the body came with, tell that the
// bytes read are of one version.
Result<Validators> validatorsNow(const Context& ctx, Client& client, const std::string& url,
                                 const PartialMeasure& p) {
  std::vector<std::string> extra;
  if (p.seen.from == url && !p.seen.etag.empty()) {
    extra.push_back(kIfNoneMatch + p.seen.etag);
  } else if (p.seen.from == url && !p.seen.lastModified.empty()) {
    extra.push_back(kIfModifiedSince + p.seen.lastModified);
  }
  if (p.held > 0) extra.push_back(rangeFrom(p.held - 1));
  Exchange x;
  x.mode = Exchange::kCheck;
  Result<long> code = request(ctx, client, url, extra, x);
  if (!code.ok()) return code.error();
  Validators now{url, x.etag, x.lastModified, -1, false};
  switch (*code) {
    case 304: return p.seen;
    case 200: now.size = x.contentLength; return now;
    case 206:
    case 416: now.size = rangeTotal(x.contentRange); return now;
    default: return Error::server(static_cast<int>(*code), {});
  }
}

}  // namespace

bool isUntrusted(const Error& e) { return e.text().find(kUntrusted) != std::string::npos; }

Result<Measured> measureUrl(const Context& ctx, Client& client, const std::string& url,
                            const Measured* cached, PartialMeasure& partial,
                            std::atomic<int64_t>& received) {
  // Every byte is held when an earlier attempt failed in the check after its body; only that
  // check is left to do.
  if (partial.held == 0 || partial.held != partial.seen.size) {
    std::vector<std::string> extra;
    if (partial.held > 0) {
      extra.push_back(rangeFrom(partial.held));
    } else if (cached != nullptr) {
      if (!cached->etag.empty()) extra.push_back(kIfNoneMatch + cached->etag);
      if (!cached->lastModified.empty()) extra.push_back(kIfModifiedSince + cached->lastModified);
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
      if (!rangeBeginsAt(x.contentRange, x.offset) || rangeTotal(x.contentRange) != partial.held) {
        return differentRange();
      }
    } else if (*code != 200) {
      return Error::server(static_cast<int>(*code), {});
    } else if (!x.begun) {  // an empty body
      partial.restart();
      partial.seen = {url, x.etag, x.lastModified, x.contentLength, false};
    }
    if (x.contentLength != -1 && x.contentLength != x.bodyBytes)
      return Error::msg("published file size changed");
  }
  Result<Validators> now = validatorsNow(ctx, client, url, partial);
  if (!now.ok()) return now.error();
  if (std::string how = changeBetween(partial.seen, *now); !how.empty()) {
    partial.restart();
    return errorf(kFileChanged, how);
  }
  return Measured{partial.held,      partial.digest.sum(),      partial.last,
                  partial.seen.etag, partial.seen.lastModified, false};
}

Result<Tail> probeUrl(const Context& ctx, Client& client, const std::string& url, int64_t at) {
  std::atomic<int64_t> ignored{0};
  Exchange x;
  x.mode = Exchange::kProbe;
  x.received = &ignored;
  Result<long> code = request(ctx, client, url, {rangeFrom(at)}, x);
  if (!code.ok()) return code.error();
  if (*code == 416) {
    // "bytes */<total>": the file has no byte at that offset.
    return Tail{x.contentRange.starts_with("bytes */") ? rangeTotal(x.contentRange) : -1, 0, true};
  }
  // An empty file's whole answer is as good as a range (nginx sends it for any range).
  if (*code == 200) return Tail{x.contentLength, 0, x.contentLength == 0};
  if (*code != 206) return Error::server(static_cast<int>(*code), {});
  // "bytes <at>-<last>/<total>"; a longer file has a later last byte and a larger total.
  int64_t total = rangeTotal(x.contentRange);
  if (!rangeBeginsAt(x.contentRange, at) || x.kept.size() != 1 || total <= at)
    return differentRange();
  return Tail{total, static_cast<unsigned char>(x.kept[0]), true};
}

Result<Measured> measureLocal(const Context& ctx, const ConfinedDir& tree, const std::string& path,
                              const Measured* cached, PartialMeasure& partial,
                              std::atomic<int64_t>& received) {
  Result<OpenFile> file = tree.openFile(path, OpenMode::kRead);
  if (!file.ok()) return file.error();
  auto validators = [&]() -> Result<Validators> {
    Result<EntryInfo> info = file->stat();
    if (!info.ok()) return info.error();
    if (!info->isRegular()) return Error::pathFailure("open", path, "not a regular file");
    return Validators{path, format("%d", info->changeNanos), format("%d", info->modNanos),
                      info->size, true};
  };
  Result<Validators> before = validators();
  if (!before.ok()) return before.error();
  if (cached != nullptr && partial.held == 0 && cached->size == before->size &&
      cached->lastModified == before->lastModified && cached->etag == before->etag) {
    Measured same;
    same.unchanged = true;
    return same;
  }
  // A checkpoint of another version of the file is of no use.
  if (partial.held > before->size || !changeBetween(partial.seen, *before).empty())
    partial.restart();
  partial.seen = *before;
  if (partial.shown != nullptr) partial.shown->size.store(before->size);
  std::vector<char> buf(kLocalBlock);
  for (;;) {
    if (ctx.canceled()) return ctx.err();
    Result<size_t> n = file->readAt(partial.held, buf);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    if (Error e = partial.add(std::string_view(buf.data(), *n))) return e;
    received.fetch_add(static_cast<int64_t>(*n), std::memory_order_relaxed);
  }
  Result<Validators> after = validators();
  if (!after.ok()) return after.error();
  std::string how = changeBetween(*before, *after);
  if (how.empty() && partial.held != before->size)
    how = format("it held %d bytes, of which %d were read", before->size, partial.held);
  if (!how.empty()) {
    partial.restart();
    return errorf(kFileChanged, how);
  }
  return Measured{partial.held, partial.digest.sum(), partial.last,
                  before->etag, before->lastModified, false};
}

}  // namespace quillmere
