#pragma once
// The write-and-digest pipeline of one exchange: received body bytes go to the partial file
// first and only then to the running digest, so a chunk that the file did not take in full
// never reaches the digest.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace quillmere {

class OpenFile;
class Sha256;

// Bytes gather in a buffer of 512 KiB (or of the body's size, when smaller) that is written
// out when full (the last one by finish()), or by flush() whenever the publisher pauses, so a
// pause never leaves
// received bytes only in memory. A written buffer goes to the digest; for bodies larger than one
// buffer the digest runs on a thread of its own, fed through a few such buffers, so receiving,
// writing and digesting overlap.
//
// add, pending and flush are called by one thread at a time (the one driving the exchange's
// request, then the exchange's own for finish). file and digest must
// outlive the sink and are not touched by anyone else meanwhile.
class BodySink {
 public:
  static constexpr size_t kBufferSize = 524288;

  // expected: the body bytes still to come (at least 1), which decides the buffers' size and
  // whether the digest gets a thread.
  BodySink(OpenFile& file, Sha256& digest, int64_t expected);
  ~BodySink();  // joins the digest thread; finish() was called on every way out

  // Starts the digest thread where the body needs one; before any add. Where the system
  // refuses the thread (a tight memory or process limit), the receiving thread digests each
  // chunk itself after writing it: slower, but the file still completes.
  void start();
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  // Takes bytes into the buffer, writing it out whenever it fills. Error: the write error.
  Error add(const char* data, size_t n);

  // Received bytes wait in the buffer (and no write has failed).
  bool pending() const { return fill_ > 0 && writeError_.ok(); }

  // Writes the buffered bytes, then hands them to the digest. After a failed write nothing
  // more is written and that error is returned again.
  Error flush();

  // Writes what is buffered and waits until the digest has taken every written byte. Returns
  // the first write or digest error.
  Error finish();

 private:
  void hashLoop();

  OpenFile& file_;
  Sha256& digest_;
  bool threaded_;          // a digest thread takes the written chunks
  const size_t capacity_;  // of each buffer
  int64_t left_;           // body bytes not yet added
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

}  // namespace quillmere
