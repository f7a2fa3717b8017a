#pragma once
// The catalog check on a thread of its own, beside the decoding.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/records.h"
#include "main/catalog_check.h"

namespace quillmere {

// Checks the collections on a thread of its own while the decoder is still building the later
// ones, so that a load waits only for the check of the last collection. The decoder fills a
// vector whose capacity was reserved for every collection, so the records already handed over
// never move; each is handed over once it is complete and is not written again. The first
// broken rule in catalog order is the result, as when the checks run after the decoding.
class CheckAhead {
 public:
  // Where no thread can be started (a tight process limit), finish() checks on the caller's
  // thread instead.
  CheckAhead(const Group* groups, size_t expectedFiles);
  CheckAhead(const CheckAhead&) = delete;
  CheckAhead& operator=(const CheckAhead&) = delete;
  // A load that ends early (a decoding error) stops the checks where they are.
  ~CheckAhead();

  // The first n collections are complete.
  void decoded(size_t n);

  // After the last collection: the first broken rule, if any.
  Error finish();

 private:
  void run();

  const Group* groups_;
  CatalogCheck check_;  // used by the checking thread only, until it is joined
  Error fault_;
  std::mutex mu_;
  std::condition_variable wake_;
  size_t ready_ = 0;     // collections handed over
  bool closed_ = false;  // no more will come
  bool stopped_ = false;
  std::thread thread_;  // last: started once everything it uses is in place
};

}  // namespace quillmere
