#include "transfer/body_sink.h"

#include <algorithm>
#include <cstring>

#include "base/thread.h"
#include "library/digest.h"
#include "platform/confined_dir.h"

namespace quillmere {

namespace {

// Buffers in flight between the receiving thread and the digest thread.
constexpr size_t kDigestBuffers = 4;

}  // namespace

BodySink::BodySink(OpenFile& file, Sha256& digest, int64_t expected)
    : file_(file),
      digest_(digest),
      threaded_(expected > static_cast<int64_t>(kBufferSize)),
      // A small body gets a buffer of its own size: thousands of small files each pay for
      // their buffer, and a buffer is never zeroed, since received bytes fill it.
      capacity_(threaded_ ? kBufferSize : static_cast<size_t>(std::max<int64_t>(expected, 1))),
      left_(expected) {
  size_t count = threaded_ ? kDigestBuffers : 1;
  for (size_t i = 0; i < count; ++i) {
    buffers_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
  }
  current_ = buffers_[0].get();
  for (size_t i = 1; i < count; ++i) free_.push_back(buffers_[i].get());
}

void BodySink::start() {
  if (!threaded_) return;
  Result<std::thread> hasher = startThread("the digest thread", [this] { hashLoop(); });
  if (hasher.ok()) {
    hasher_ = std::move(*hasher);
  } else {
    threaded_ = false;
  }
}

BodySink::~BodySink() { finish().ignore(); }  // already reported by the caller's finish()

Error BodySink::add(const char* data, size_t n) {
  while (n > 0) {
    size_t m = std::min(n, capacity_ - fill_);
    std::memcpy(current_ + fill_, data, m);
    fill_ += m;
    data += m;
    n -= m;
    left_ -= static_cast<int64_t>(m);
    // The last bytes wait for finish(), on the exchange's own thread: a request on the shared
    // connection would otherwise write and digest them on the network thread that all
    // workers' requests share.
    if (fill_ == capacity_ && left_ > 0) {
      if (Error e = flush()) return e;
    }
  }
  return {};
}

Error BodySink::flush() {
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

Error BodySink::finish() {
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

void BodySink::hashLoop() {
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

}  // namespace quillmere
