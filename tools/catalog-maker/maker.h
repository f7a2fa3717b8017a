#pragma once
// The catalog maker: turns a source description (what an edition holds and where each file is
// published) into a catalog whose sizes and digests come from the publishers' bytes.
//
// Source description: the catalog's JSON format without what the maker measures ("bytes",
// "count"; a file's "size" and "sha256" are optional and, when given, the measure must match
// them); see readSourceText and the commented example tools/catalog-maker/example-source.json.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/records.h"
#include "base/result.h"
#include "resumable_sha256.h"
#include "source_check.h"

namespace quillmere {

// What one address served, with the validators that tell a later run whether it changed.
struct Measured {
  int64_t size = 0;
  std::string sha;           // digest text
  unsigned char last = 0;    // the last byte, compared with the mirrors' (0 for an empty file)
  std::string etag;          // the response's ETag, empty when none
  std::string lastModified;  // its Last-Modified, empty when none
  bool unchanged = false;    // the publisher answered that the cached measure still holds
};

// What a publisher said about the whole file along with some of its bytes, which tells whether
// a later answer still concerns the same file. A local file gives its change and modification
// times (nanoseconds) in etag and lastModified.
struct Validators {
  std::string from;  // the address (or the local path) that answered
  std::string etag;
  std::string lastModified;
  int64_t size = -1;  // the whole file's size, -1 when not told
  bool local = false;
};

// How now differs from before in what both tell ("its ETag went from \"a\" to \"b\""), or
// empty. Validators of different addresses are compared by size alone, since each server has
// its own ETags and dates.
std::string changeBetween(const Validators& before, const Validators& now);

// One file's progress, written by its measure and read by the progress line's thread.
struct InFlight {
  std::atomic<int64_t> held{0};
  std::atomic<int64_t> size{-1};  // -1 until known
};

// What the attempts at one file have digested so far, so that a retry (or a later run, from a
// checkpoint in the cache) asks only for the rest (Range: bytes=<held>-) and a publisher that
// sends the whole file again starts it afresh. One per file and run, used by one attempt at a
// time.
struct PartialMeasure {
  ResumableSha256 digest;
  int64_t held = 0;        // bytes digested
  unsigned char last = 0;  // the last of them
  Validators seen;         // of the answer that sent them
  // checkpoint is called each time held passes a multiple of checkpointEvery (0: never).
  int64_t checkpointEvery = 0;
  std::function<Error(const PartialMeasure& p)> checkpoint;
  InFlight* shown = nullptr;  // updated as bytes come, when set

  // Digests bytes and calls checkpoint when one is due; its error is returned.
  Error add(std::string_view bytes);
  // Forgets every byte held (the file changed, or is being sent again from its start).
  void restart();
};

// What a ranged request for the byte at some offset showed: the total size and that byte.
// ranges is false when the publisher sent the whole file instead (a 200 answer, of which
// only the headers were read); size is then its Content-Length, -1 when none.
struct Tail {
  int64_t size = 0;
  unsigned char last = 0;
  bool ranges = true;
};

// How the maker reaches the published bytes; the program wires HTTPS (or a local tree), tests
// wire fakes. Both are called from several threads at once and end early with the
// cancellation error when ctx is cancelled.
struct Publishers {
  // Streams url and measures it, continuing what partial holds from earlier attempts. With
  // cached (and nothing held), a publisher may answer that nothing changed
  // (Measured::unchanged) instead of sending the bytes again.
  std::function<Result<Measured>(const Context& ctx, const std::string& url, const Measured* cached,
                                 PartialMeasure& partial)>
      measure;
  // Asks url for the byte at offset at (Range: bytes=<at>-) and the file's size.
  std::function<Result<Tail>(const Context& ctx, const std::string& url, int64_t at)> probe;
};

class MeasureCache;

struct MeasureOptions {
  int jobs = 4;              // files measured at once
  bool fullMirrors = false;  // digest every mirror in full instead of checking its last byte
  bool checkMirrors = true;  // false: mirrors are not asked at all (a local tree)
  bool local = false;        // the primaries are read from a local tree: their own cache keys
  // Before any file is measured, ask every address for its first byte and compare the sizes.
  bool precheck = false;
  int64_t checkpointEvery = int64_t{4} << 30;  // bytes between checkpoints of one file
  std::vector<Expected> expected;              // per file in catalog order; empty: none
  MeasureCache* cache = nullptr;
  // Errors that every other file would meet too (an untrusted certificate): the first one
  // ends the run at once, without retries.
  std::function<bool(const Error& e)> ends = [](const Error&) { return false; };
  // The waits between attempts, as the program waits; tests record them instead.
  std::function<Error(const Context& ctx, std::chrono::nanoseconds d)> pause =
      [](const Context& ctx, std::chrono::nanoseconds d) { return ctx.sleepFor(d); };
  std::chrono::milliseconds reportEvery{5000};
  // Bytes received so far, counted by the publishers as they arrive; the progress line's figure.
  const std::atomic<int64_t>* received = nullptr;
  // Where retry notices and failures go (standard error) and progress lines (standard output).
  std::function<void(const std::string& line)> note;
  std::function<void(const std::string& line)> progress;
};

// Fills every file's Size and SHA and every group's Bytes, jobs files at a time, the largest
// first where sizes are known (from the check before measuring, the cache or the pins). With
// precheck, every address is first asked for its first byte; a failed address or a mirror of
// another size ends the run before any file is measured. Each file is tried as the program
// fetches it: its url, then its mirrors in turn, at most six attempts with waits of 1, 2, 4, 8
// and 16 s (30 s after HTTP 429, longer when Retry-After asks); 401, 403, 404 and 410 end the
// file once every source was tried, and a mirror that ignores byte ranges is not asked again.
// A file that changed while it was read is measured again from its start, within those
// attempts. Then each mirror must serve the same size and last byte (fullMirrors: the same
// digest): "mirror %s differs from %s (...)", saying how. A file that fails is reported through
// note as "cannot measure %s (%w)" and the others go on; its bytes digested so far are kept as
// a checkpoint in the cache. Errors: that message when one file failed; for several, "%d files
// could not be measured", "%d files failed the mirror check" or both, then "; the first
// failure: %v"; the cancellation error. Threads the system refuses to start leave fewer
// workers, never an error.
Error measureCatalog(const Context& ctx, Catalog& catalog, const Publishers& publishers,
                     const MeasureOptions& opt);

}  // namespace quillmere
