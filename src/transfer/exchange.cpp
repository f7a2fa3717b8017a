// One exchange is driven on the calling worker's thread through a multi handle that the client
// lends it, so that cancellation (curl_multi_wakeup from the context's callback) and the two
// timers (response headers, idle body) are seen at once rather than at libcurl's next
// progress call. Redirects are followed here, one request at a time, so that the rule about
// them is exactly ours: the response to a followed redirect is dropped unread, and the next
// request repeats the first one's headers.
//
// The body's path: libcurl's callback hands over each received chunk; the bytes of a resumed
// 200 answer that the partial file already holds go to a fresh digest for comparison only;
// the rest fill 512 KiB buffers, each written to the partial file (when full, or as soon as
// the publisher pauses) and only then handed to the running digest, which on large bodies
// works on a thread of its own, so receiving (TLS), writing and digesting overlap. Before the
// exchange returns, the buffered bytes are written and the digest has caught up with the file.

#include "transfer/exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "library/digest.h"
#include "platform/confined_dir.h"
#include "transfer/client.h"
#include "transfer/progress.h"

namespace quillmere {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kCopyBuffer = 524288;
// Buffers in flight between the receiving thread and the digest thread of one exchange.
constexpr size_t kDigestBuffers = 4;
// Received bytes still in the buffer are written out once the publisher pauses this long.
constexpr std::chrono::milliseconds kPauseFlush{20};
constexpr char kUserAgent[] = "User-Agent: Quillmere/1.0.0 (https://quillmere.org)";

std::string_view trimHeaderSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Carries body bytes to the partial file and then to the running digest, in that order. Bytes
// gather in a 512 KiB buffer that is written out when full, or by flush() whenever the
// publisher pauses, so a pause never leaves received bytes only in memory. A written buffer
// goes to the digest, on large bodies on a thread of its own through a few such buffers.
class BodySink {
 public:
  BodySink(OpenFile& file, Sha256& digest, int64_t expected)
      : file_(file), digest_(digest), threaded_(expected > static_cast<int64_t>(kCopyBuffer)) {
    size_t count = threaded_ ? kDigestBuffers : 1;
    for (size_t i = 0; i < count; ++i) buffers_.push_back(std::make_unique<char[]>(kCopyBuffer));
    current_ = buffers_[0].get();
    for (size_t i = 1; i < count; ++i) free_.push_back(buffers_[i].get());
    if (threaded_) hasher_ = std::thread([this] { hashLoop(); });
  }
  ~BodySink() { finish().ignore(); }  // finish() was called on every way out; this only joins
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  // Takes bytes into the buffer, writing it out whenever it fills. Error: the write error.
  Error add(const char* data, size_t n) {
    while (n > 0) {
      size_t m = std::min(n, kCopyBuffer - fill_);
      std::memcpy(current_ + fill_, data, m);
      fill_ += m;
      data += m;
      n -= m;
      if (fill_ == kCopyBuffer) {
        if (Error e = flush()) return e;
      }
    }
    return {};
  }

  bool pending() const { return fill_ > 0 && writeError_.ok(); }

  // Writes the buffered bytes, then hands them to the digest. After a failed write nothing
  // more is written, and the chunk the file did not take in full never reaches the digest.
  Error flush() {
    if (!writeError_.ok()) return writeError_;
    if (fill_ == 0) return {};
    std::string_view chunk(current_, fill_);
    if (Error e = file_.write(chunk)) {
      writeError_ = e;
      return e;
    }
    fill_ = 0;
    if (!threaded_) {
      if (Error e = digest_.update(chunk); e && digestError_.ok()) digestError_ = e;
      return {};
    }
    std::unique_lock lock(mu_);
    pending_.push_back(chunk);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !free_.empty(); });
    current_ = free_.back();
    free_.pop_back();
    return {};
  }

  // Writes what is buffered and waits until the digest has taken every written byte. Returns
  // the first write or digest error.
  Error finish() {
    flush().ignore();  // kept in writeError_
    if (hasher_.joinable()) {
      {
        std::lock_guard lock(mu_);
        stop_ = true;
      }
      cv_.notify_all();
      hasher_.join();
    }
    return firstError(writeError_, digestError_);
  }

 private:
  void hashLoop() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (pending_.empty()) return;  // stop_ and drained
      std::string_view chunk = pending_.front();
      pending_.pop_front();
      lock.unlock();
      Error e = digest_.update(chunk);
      lock.lock();
      if (e && digestError_.ok()) digestError_ = e;
      free_.push_back(const_cast<char*>(chunk.data()));
      cv_.notify_all();
    }
  }

  OpenFile& file_;
  Sha256& digest_;
  const bool threaded_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  char* current_ = nullptr;  // the buffer being filled, owned by the receiving thread
  size_t fill_ = 0;
  Error writeError_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string_view> pending_;  // written, not yet digested; guarded by mu_
  std::vector<char*> free_;               // guarded by mu_
  bool stop_ = false;                     // guarded by mu_
  Error digestError_;                     // guarded by mu_ while the hasher runs
  std::thread hasher_;
};

struct Response {
  long code = 0;
  std::vector<std::pair<std::string, std::string>> headers;

  const std::string* find(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (equalFoldAscii(k, name)) return &v;
    }
    return nullptr;
  }
  std::string first(std::string_view name) const {
    const std::string* v = find(name);
    return v ? *v : std::string();
  }
};

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The announced body length, or -1. A chunked body announces none, whatever else it says.
int64_t announcedLength(const Response& r) {
  if (r.find("Transfer-Encoding") != nullptr) return -1;
  const std::string* v = r.find("Content-Length");
  if (v == nullptr || v->empty() || v->size() > 18) return -1;
  int64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

class Exchange {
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

  ~Exchange() { curl_slist_free_all(headers_); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Error run(std::string url) {
    headers_ = curl_slist_append(headers_, kUserAgent);
    headers_ = curl_slist_append(headers_, "Accept-Encoding: identity");
    headers_ = curl_slist_append(headers_, "Accept:");  // drops libcurl's own Accept header
    if (offset_ > 0)
      headers_ = curl_slist_append(headers_, format("Range: bytes=%d-", offset_).c_str());
    if (headers_ == nullptr)
      return Error::wrap("transfer failed (%w)", Error::msg("out of memory"));

    Error result;
    for (int requests = 1;; ++requests) {
      requestsMade_ = requests;
      redirectTo_.clear();
      result = perform(url);
      if (!result.ok() || redirectTo_.empty()) break;
      url = redirectTo_;
    }
    if (sink_) {
      // A write error wins: it means the digest may lag the file, which the caller must know.
      if (Error e = sink_->finish()) return e;
    }
    return result;
  }

 private:
  // One request and its response. Success with redirectTo_ set means: follow it.
  Error perform(const std::string& url) {
    currentUrl_ = url;
    response_ = Response{};
    sentAt_.reset();
    CURL* easy = client_.newRequest(url);
    if (easy == nullptr) return Error::wrap("transfer failed (%w)", Error::msg("out of memory"));
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Exchange::onSend);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);

    CURLM* multi = client_.borrow();
    if (multi == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
      curl_easy_cleanup(easy);
      client_.giveBack(multi);
      return Error::wrap("transfer failed (%w)", Error::msg("out of memory"));
    }
    bool done = false;
    bool headerTimeout = false;
    CURLcode rc = CURLE_OK;
    {
      // Destroyed before the multi handle goes back to the client, so a late cancellation
      // never wakes a handle that another exchange has borrowed meanwhile.
      Context::Registration wake = scope_.onCancel([multi] { curl_multi_wakeup(multi); });
      const Policy& policy = client_.policy();
      while (true) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
            rc = msg->data.result;
            done = true;
          }
        }
        if (done) break;
        if (mc != CURLM_OK) {
          fail(Error::wrap("transfer failed (%w)", Error::msg(curl_multi_strerror(mc))));
          break;
        }
        if (scope_.canceled()) break;
        Clock::time_point now = Clock::now();
        Clock::time_point deadline = now + std::chrono::seconds(1);
        if (inBody_) {
          if (now >= idleDeadline_) {
            scope_.cancel();  // the idle timer: this exchange alone, the caller's context stays
            continue;
          }
          deadline = std::min(deadline, idleDeadline_);
        } else if (sentAt_) {
          Clock::time_point limit = *sentAt_ + policy.headerTimeout;
          if (now >= limit) {
            headerTimeout = true;
            break;
          }
          deadline = std::min(deadline, limit);
        }
        if (sink_ && sink_->pending()) deadline = std::min(deadline, now + kPauseFlush);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        int ready = 0;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 1)),
                        &ready);
        if (ready == 0 && sink_ && sink_->pending()) {
          if (Error e = sink_->flush()) {
            fail(e);
            break;
          }
        }
      }
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    client_.giveBack(multi);

    if (!failure_.ok()) return failure_;
    if (!redirectTo_.empty()) return {};
    if (headerTimeout) {
      return Error::wrap("transfer failed (%w)", Error::msg("timeout awaiting response headers"));
    }
    if (!done) {  // cancelled: by the caller, or by the idle timer
      return inBody_ ? scope_.err() : Error::wrap("transfer failed (%w)", scope_.err());
    }
    std::string cause = lowerFirst(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc));
    if (!inBody_) {
      if (rc == CURLE_OK) cause = "no response";
      return Error::wrap("transfer failed (%w)", Error::msg(cause));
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
    std::string_view line = trimHeaderSpace(std::string_view(data, len));
    if (line.substr(0, 5) == "HTTP/") {
      x->response_ = Response{};
      size_t sp = line.find(' ');
      long code = 0;
      for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
           i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      x->response_.code = code;
      return len;
    }
    if (line.empty()) {
      if (x->response_.code < 200) return len;  // an interim answer; the real one follows
      return x->onHeadersDone() ? len : 0;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      x->response_.headers.emplace_back(std::string(line.substr(0, colon)),
                                        std::string(trimHeaderSpace(line.substr(colon + 1))));
    }
    return len;
  }

  // Decides about a complete response head; false stops the response (its body is not read).
  bool onHeadersDone() {
    const Response& r = response_;
    std::string location = r.first("Location");
    if (isRedirect(r.code) && !location.empty()) {
      Result<ParsedUrl> next = parseUrl(location, currentUrl_);
      if (!next.ok()) {
        fail(Error::wrap("transfer failed (%w)",
                         errorf("failed to parse Location header %q: %v", location, next.error())));
        return false;
      }
      if (Error refused = checkRedirect(*next, requestsMade_)) {
        fail(Error::wrap("transfer failed (%w)", refused));
        return false;
      }
      redirectTo_ = next->url;
      return false;
    }
    std::string encoding = r.first("Content-Encoding");
    if (!encoding.empty() && encoding != "identity") {
      fail(Error::msg("unexpected content encoding"));
      return false;
    }
    int64_t length = announcedLength(r);
    if (r.code == 200) {
      if (length >= 0 && length != size_) {
        fail(Error::msg("published file size changed"));
        return false;
      }
      prefixLeft_ = offset_;
    } else if (r.code == 206) {
      if (r.first("Content-Range") != format("bytes %d-%d/%d", offset_, size_ - 1, size_)) {
        fail(Error::msg("publisher sent a different byte range"));
        return false;
      }
      if (length >= 0 && length != size_ - offset_) {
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
    announced_ = length >= 0;
    bodyLeft_ = size_ - offset_;
    inBody_ = true;
    idleDeadline_ = Clock::now() + client_.policy().idleTimeout;
    sink_.emplace(partial_, digest_, bodyLeft_);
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
    idleDeadline_ = Clock::now() + client_.policy().idleTimeout;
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
  curl_slist* headers_ = nullptr;

  int requestsMade_ = 0;
  std::string currentUrl_;
  std::string redirectTo_;
  Response response_;
  std::optional<Clock::time_point> sentAt_;
  Error failure_;  // the first failure a callback detected

  bool inBody_ = false;
  bool announced_ = false;
  int64_t prefixLeft_ = 0;  // bytes of a resumed 200 answer still to compare
  int64_t bodyLeft_ = 0;    // bytes still to append
  Clock::time_point idleDeadline_;
  Sha256 prefix_;
  std::optional<BodySink> sink_;
};

// --- Retry-After -------------------------------------------------------------------------

constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads one of the date layouts; a space in a layout matches a run of spaces.
class DateReader {
 public:
  explicit DateReader(std::string_view s) : s_(s) {}

  bool done() const { return ok_ && i_ == s_.size(); }

  DateReader& lit(std::string_view text) {
    for (char c : text) {
      if (!ok_) break;
      if (c == ' ') {
        ok_ = i_ < s_.size() && s_[i_] == ' ';
        while (i_ < s_.size() && s_[i_] == ' ') ++i_;
      } else {
        ok_ = i_ < s_.size() && s_[i_] == c;
        ++i_;
      }
    }
    return *this;
  }
  DateReader& num(int minDigits, int maxDigits, int& out) {
    out = 0;
    int n = 0;
    while (ok_ && n < maxDigits && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      out = out * 10 + (s_[i_++] - '0');
      ++n;
    }
    if (n < minDigits) ok_ = false;
    return *this;
  }
  DateReader& weekday(bool full) {
    for (const char* day : kDays) {
      std::string_view name = full ? std::string_view(day) : std::string_view(day, 3);
      if (ok_ && equalFoldAscii(s_.substr(i_, name.size()), name)) {
        i_ += name.size();
        return *this;
      }
    }
    ok_ = false;
    return *this;
  }
  DateReader& month(int& out) {
    for (int m = 0; m < 12; ++m) {
      if (ok_ && equalFoldAscii(s_.substr(i_, 3), kMonths[m])) {
        i_ += 3;
        out = m + 1;
        return *this;
      }
    }
    ok_ = false;
    return *this;
  }
  // hh:mm:ss with an optional fraction of a second after the seconds.
  DateReader& clock(int& h, int& m, int& sec) {
    num(1, 2, h).lit(":").num(2, 2, m).lit(":").num(2, 2, sec);
    if (ok_ && i_ + 1 < s_.size() && (s_[i_] == '.' || s_[i_] == ',') && s_[i_ + 1] >= '0' &&
        s_[i_ + 1] <= '9') {
      ++i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    return *this;
  }
  // A zone abbreviation, read as UTC.
  DateReader& zone() {
    size_t n = 0;
    while (i_ + n < s_.size() && s_[i_ + n] >= 'A' && s_[i_ + n] <= 'Z') ++n;
    if (!ok_ || n < 3 || n > 5 || (n > 3 && s_[i_ + n - 1] != 'T')) {
      ok_ = false;
    } else {
      i_ += n;
    }
    return *this;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  bool ok_ = true;
};

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<int64_t> unixSeconds(const CivilTime& t) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59)
    return std::nullopt;
  int limit = kDaysIn[t.month - 1] + (t.month == 2 && isLeap(t.year) ? 1 : 0);
  if (t.day > limit) return std::nullopt;
  // Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
  int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::optional<int64_t> parseHttpDate(std::string_view s) {
  CivilTime t;
  {  // Sun, 06 Nov 1994 08:49:37 GMT
    DateReader r(s);
    r.weekday(false).lit(", ").num(2, 2, t.day).lit(" ").month(t.month).lit(" ").num(4, 4, t.year);
    r.lit(" ").clock(t.hour, t.minute, t.second).lit(" GMT");
    if (r.done()) return unixSeconds(t);
  }
  {  // Sunday, 06-Nov-94 08:49:37 GMT
    DateReader r(s);
    r.weekday(true).lit(", ").num(2, 2, t.day).lit("-").month(t.month).lit("-").num(2, 2, t.year);
    r.lit(" ").clock(t.hour, t.minute, t.second).lit(" ").zone();
    t.year += t.year >= 69 ? 1900 : 2000;
    if (r.done()) return unixSeconds(t);
  }
  {  // Sun Nov  6 08:49:37 1994
    DateReader r(s);
    r.weekday(false).lit(" ").month(t.month).lit(" ").num(1, 2, t.day);
    r.lit(" ").clock(t.hour, t.minute, t.second).lit(" ").num(4, 4, t.year);
    if (r.done()) return unixSeconds(t);
  }
  return std::nullopt;
}

// A decimal integer with an optional sign, as a 64-bit value.
std::optional<int64_t> parseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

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
  return exchange.run(url->url);
}

std::chrono::nanoseconds pauseFor(std::string_view text,
                                  std::chrono::system_clock::time_point now) {
  constexpr int64_t kMaxSeconds = 86400;
  if (std::optional<int64_t> n = parseInteger(text)) {
    if (*n >= 1 && *n <= kMaxSeconds) return std::chrono::seconds(*n);
  }
  std::optional<int64_t> at = parseHttpDate(text);
  if (!at) return std::chrono::nanoseconds(0);
  auto wait = std::chrono::system_clock::time_point(std::chrono::seconds(*at)) - now;
  if (wait <= std::chrono::nanoseconds(0)) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(wait);
}

bool hashEqual(const Sha256& a, const Sha256& b) {
  Result<std::string> x = a.sum();
  Result<std::string> y = b.sum();
  return x.ok() && y.ok() && *x == *y;
}

}  // namespace quillmere
