#pragma once
// The measure cache: one JSON line per measured address, appended as each is done, so an
// interrupted or failed run loses nothing it measured. A line holds "url", "size", "sha256",
// "etag", "last_modified" and "last"; a damaged line (a torn last line) is ignored, and a
// later line for an address replaces an earlier one. A checkpoint line holds "checkpoint" (the
// key), "held", "state" (ResumableSha256::save), "last", "from", "etag", "last_modified" and
// "size" of a file measured in part; a measure of that key, or a checkpoint of no bytes, ends
// it. Keys are addresses, and "local " followed by the address for a file read from a local
// copy.

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "maker.h"

namespace quillmere {

// How every error of a cache that cannot be written begins; a run stops on it, as the cache
// is the run's memory.
inline constexpr char kCacheUnwritable[] = "cannot write the measure cache";
// The key of a file read from a local copy: this, then the file's address.
inline constexpr char kLocalKey[] = "local ";

class MeasureCache {
 public:
  // Reads path when it exists and opens it for appending. Errors: open, read and write
  // errors naming the path.
  static Result<std::unique_ptr<MeasureCache>> open(const std::string& path);
  ~MeasureCache();
  MeasureCache(const MeasureCache&) = delete;
  MeasureCache& operator=(const MeasureCache&) = delete;

  // Safe from any thread.
  std::optional<Measured> find(const std::string& url) const;
  Error record(const std::string& url, const Measured& m);
  // The last checkpoint of key, as a partial measure (without its hooks).
  std::optional<PartialMeasure> checkpoint(const std::string& key) const;
  Error recordCheckpoint(const std::string& key, const PartialMeasure& p);

 private:
  MeasureCache() = default;
  mutable std::mutex mu_;
  Error append(const std::string& line);                         // under mu_
  std::unordered_map<std::string, Measured> known_;              // guarded by mu_
  std::unordered_map<std::string, PartialMeasure> checkpoints_;  // guarded by mu_
  std::FILE* file_ = nullptr;                                    // appended to under mu_
};

}  // namespace quillmere
