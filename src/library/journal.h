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

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <simdjson.h>

#include "base/records.h"
#include "base/result.h"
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
// any thread. mu_ guards records_ and every write and flush of out_.
class journal {
 public:
  // Loads the stamps of an open journal file, read from its start, and keeps the file for
  // appending; the journal owns it from then on. Errors: the read error; "line too long in
  // .quillmere-verified.jsonl" when a line exceeds kMaxJournalLine. The file is closed on error.
  static Result<std::unique_ptr<journal>> load(OpenFile file);

  // True exactly when a stamp for file.Path exists, its digest text equals file.SHA, and the
  // entry's size equals both the stamp's size and file.Size, and its modification time
  // equals the stamp's to the nanosecond. info is the lstat of the final file (inspect).
  bool matches(const EntryInfo& info, const File& file) const;

  // Records file as proved, unless reused (the journal accepted it in this run): appends one
  // line with a single write, stores the stamp, and flushes the file to stable storage.
  // Errors: inspect's error; "file changed after transfer" when the file is gone or has
  // another size (nothing written); the write error (the map is unchanged); the flush error
  // (the line and the map entry stay).
  Error mark(const ConfinedDir& library, bool reused, const File& file);

  // Closes the journal file; the fetch run calls it at its end. Reports the close result.
  Error close();

  size_t size() const;  // stamps held, one per path

 private:
  explicit journal(OpenFile out) : out_(std::move(out)) {}

  mutable std::mutex mu_;
  std::unordered_map<std::string, stamp> records_;  // guarded by mu_
  OpenFile out_;                                    // writes and flushes guarded by mu_
  bool tornTail_ = false;  // the file ends without a line feed; guarded by mu_
};

// Opens ".quillmere-verified.jsonl" in the library with openRecord (created empty with bits
// 0600 when missing) and loads it. Errors: openRecord's ("unsafe or non-regular file at %s",
// "unexpected links to %s", the open error) and load's.
Result<std::unique_ptr<journal>> openJournal(const ConfinedDir& library);

}  // namespace quillmere
