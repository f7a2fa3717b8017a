#pragma once
// The verification journal: which files earlier fetch runs proved, so that a rerun accepts a
// file whose size and modification time are unchanged without reading it again.
//
// File format (".quillmere-verified.jsonl" in the library folder): UTF-8 text, one record per
// line, each ended by a line feed. A line is one compact JSON object with exactly the members
// "path", "sha256", "size" and "mtime" in that order and no white space, for example
//   {"path":"docs/a.txt","sha256":"<64 hex digits>","size":12,"mtime":1700000000123456789}
// Numbers are plain decimal integers. Strings escape \" \\ \b \f \n \r \t, other control
// characters as \u00xx, < > & as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 and
// \u2029, and invalid UTF-8 as \ufffd; every other character, DEL included, is itself.
// Lines are only appended: a path proved again gets a further line, and the later one wins.
//
// A reader is lenient: member names match in any letter case, unknown members are ignored, a
// repeated member takes its later value, a CR before the LF is dropped and a last line without
// LF still counts. A line that does not decode (empty, torn, not JSON, a wrong type, a number
// that is not a 64-bit integer) is skipped without a message, so a damaged or incomplete tail
// costs at most a full check of the files it named. A line longer than 65,535 bytes before
// its line feed stops loading with an error. When the file ends without a line feed, the
// first line appended is preceded by one, so it stands on a line of its own.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "base/records.h"
#include "base/result.h"
#include "library/stamp_table.h"
#include "platform/confined_dir.h"

namespace quillmere {

// The longest journal line the reader accepts, line feed excluded.
inline constexpr size_t kMaxJournalLine = 65535;

// One journal record.
struct stamp {
  std::string Path;      // "path": catalog path, "/"-separated
  std::string Hash;      // "sha256": the catalog digest text when the file was proved
  int64_t Size = 0;      // "size": the catalog size, equal to the file's size then
  int64_t Modified = 0;  // "mtime": the file's modification time then, ns since the Unix epoch
};

// The compact journal line for s, line feed included.
std::string encodeStamp(const stamp& s);

// The stamp of one line (line feed and CR already dropped), or nothing when the line does not
// decode by the reader's rules above. parser is reused from line to line.
std::optional<stamp> decodeStamp(simdjson::dom::parser& parser, std::string_view line);

// The loaded journal of one fetch run, shared by its workers: matches and mark are safe from
// any thread. mu_ guards records_, every write of out_ and the flush bookkeeping.
class journal {
 public:
  // Flushes the journal file to stable storage; OpenFile::sync unless a test gives another.
  using Flush = std::function<Error(OpenFile&)>;

  // Loads the stamps of an open journal file, read from its start, and keeps the file for
  // appending; the journal owns it from then on. Errors: the read error; "line too long in
  // .quillmere-verified.jsonl" when a line exceeds kMaxJournalLine. The file is closed on error.
  // flush: for tests, replaces the flush (a seam for failing or slow syncs).
  static Result<std::unique_ptr<journal>> load(OpenFile file, Flush flush = nullptr);

  // True exactly when a stamp for file.Path exists, its digest text equals file.SHA, and the
  // entry's size equals both the stamp's size and file.Size, and its modification time
  // equals the stamp's to the nanosecond. info is the lstat of the final file (inspect).
  bool matches(const EntryInfo& info, const File& file) const;

  // Records file as proved, unless reused (the journal accepted it in this run): appends one
  // line with a single write, stores the stamp, and returns once a flush to stable storage
  // that began after the write has ended. The stamp refers to file's path and digest text
  // instead of copying them, so file must outlive the journal, as a run's records do.
  // Concurrent marks share flushes: one caller flushes for every line written before its
  // flush began while the others wait for it, so a flush failure is returned to every mark
  // whose line it was to carry, and to every later mark, since a file whose flush failed may
  // have lost written lines that a later flush would not report. Errors: inspect's error;
  // "file changed after transfer" when the file is gone or has another size (nothing
  // written); the write error (the map is unchanged); the flush error (the line and the map
  // entry stay). Blocks for the flush, without holding the lock that matches takes.
  Error mark(const ConfinedDir& library, bool reused, const File& file);

  // Closes the journal file, after a flush in progress has ended; the fetch run calls it at
  // its end. Reports the close result.
  Error close();

  size_t size() const;  // stamps held, one per path

 private:
  journal(OpenFile out, Flush flush) : out_(std::move(out)), flush_(std::move(flush)) {}

  // Waits until line (a count of lines written) is carried by a finished flush, flushing
  // itself when no flush is running. lock holds mu_; it is released during the flush.
  Error awaitFlush(std::unique_lock<std::mutex>& lock, uint64_t line);

  mutable std::mutex mu_;
  std::condition_variable flushEnded_;  // signalled under mu_ when a flush ends
  StampTable records_;                  // guarded by mu_
  // Written under mu_; flushed outside it by the one flushing caller (flushing_), which a
  // write may overlap: fsync carries what was written before it began.
  OpenFile out_;
  Flush flush_;
  bool tornTail_ = false;  // the file ends without a line feed; guarded by mu_
  // Flush bookkeeping, all guarded by mu_. Lines are counted from 1 in the order written.
  uint64_t written_ = 0;     // lines written by this journal
  uint64_t flushed_ = 0;     // lines carried by finished flushes (failed ones included)
  bool flushing_ = false;    // a caller is flushing with mu_ released
  uint64_t failedFrom_ = 0;  // the first line of the first failed flush; 0: none failed
  Error flushError_;         // that flush's error
};

// Opens ".quillmere-verified.jsonl" in the library with openRecord (created empty with bits
// 0600 when missing) and loads it. Errors: openRecord's ("unsafe or non-regular file at %s",
// "unexpected links to %s", the open error) and load's.
Result<std::unique_ptr<journal>> openJournal(const ConfinedDir& library);

}  // namespace quillmere
