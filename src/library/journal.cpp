#include "library/journal.h"

#include <cstring>
#include <optional>
#include <utility>

#include <simdjson.h>

#include "base/format.h"
#include "base/json.h"
#include "library/library.h"

namespace quillmere {

namespace {

// Reads the journal this many bytes at a time; a line may span any number of chunks.
constexpr size_t kReadChunk = 65536;

}  // namespace

std::optional<stamp> decodeStamp(simdjson::dom::parser& parser, std::string_view line) {
  simdjson::dom::element root;
  if (parser.parse(line.data(), line.size(), true).get(root) != simdjson::SUCCESS) return {};
  simdjson::dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) return {};
  stamp s;
  for (auto member : obj) {
    Error e;
    switch (matchField(member.key, {"path", "sha256", "size", "mtime"})) {
      case 0: e = jsonText(member.value, "path", s.Path); break;
      case 1: e = jsonText(member.value, "sha256", s.Hash); break;
      case 2: e = jsonInt(member.value, "size", s.Size); break;
      case 3: e = jsonInt(member.value, "mtime", s.Modified); break;
      default: break;
    }
    if (e) return {};
  }
  return s;
}

std::string encodeStamp(const stamp& s) {
  std::string line;
  line.reserve(s.Path.size() + s.Hash.size() + 80);
  line += "{\"path\":";
  appendJsonString(line, s.Path);
  line += ",\"sha256\":";
  appendJsonString(line, s.Hash);
  line += ",\"size\":";
  line += std::to_string(s.Size);
  line += ",\"mtime\":";
  line += std::to_string(s.Modified);
  line += "}\n";
  return line;
}

Result<std::unique_ptr<journal>> journal::load(OpenFile file, Flush flush) {
  std::unique_ptr<journal> j(new journal(std::move(file), std::move(flush)));
  OpenFile& in = j->out_;
  simdjson::dom::parser parser;
  auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::optional<stamp> s = decodeStamp(parser, line)) {
      j->records_.put(s->Path, s->Hash, s->Size, s->Modified);
    }
  };
  auto fail = [&](const Error& e) -> Error {
    // The first failure is what the caller needs; the file was only read.
    in.close().ignore();
    return e;
  };
  if (Error e = in.seekStart()) return fail(e);
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  std::string line;  // the part of the current line read so far
  for (;;) {
    Result<size_t> got = in.read({chunk.get(), kReadChunk});
    if (!got.ok()) return fail(got.error());
    if (*got == 0) break;
    std::string_view rest(chunk.get(), *got);
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      line.append(rest.substr(0, nl));
      if (line.size() > kMaxJournalLine) {
        return fail(errorf("line too long in %s", kJournalFile));
      }
      if (nl == std::string_view::npos) break;
      take(line);
      line.clear();
      rest.remove_prefix(nl + 1);
    }
  }
  if (!line.empty()) {
    take(line);
    // A torn last line (a crash during its write) has no line feed; the next line appended
    // must not be glued onto it, or that line would be lost to the next reader too.
    j->tornTail_ = true;
  }
  return j;
}

bool journal::matches(const EntryInfo& info, const File& file) const {
  std::lock_guard<std::mutex> hold(mu_);
  std::optional<StampTable::View> s = records_.find(file.Path);
  if (!s) return false;
  return s->hash == file.SHA && info.size == s->size && info.size == file.Size &&
         info.modNanos == s->modified;
}

Error journal::mark(const ConfinedDir& library, bool reused, const File& file) {
  if (reused) return {};
  Result<std::optional<EntryInfo>> info = inspect(library, file.Path);
  if (!info.ok()) return info.error();
  if (!info->has_value() || (*info)->size != file.Size) {
    return Error::msg("file changed after transfer");
  }
  stamp s{file.Path, file.SHA, file.Size, (*info)->modNanos};
  std::string line = encodeStamp(s);
  std::unique_lock<std::mutex> lock(mu_);
  if (tornTail_) line.insert(line.begin(), '\n');
  // One write per line, under the mutex, so lines of concurrent workers never interleave.
  if (Error e = out_.write(line)) return e;
  tornTail_ = false;
  records_.refer(file.Path, file.SHA, s.Size, s.Modified);
  return awaitFlush(lock, ++written_);
}

// Group commit: an fsync takes milliseconds, and with the mutex held across it every worker
// queued behind every other worker's sync. Now the first caller that finds no flush running
// flushes, with the mutex released, for all lines written so far; callers whose lines were
// written meanwhile wait for that flush to end and, when it did not carry their lines, the
// next of them flushes for all of them. A line is reported stable only after a flush that
// began after it was written has ended.
Error journal::awaitFlush(std::unique_lock<std::mutex>& lock, uint64_t line) {
  for (;;) {
    if (failedFrom_ != 0 && line >= failedFrom_) return flushError_;
    if (flushed_ >= line) return {};
    if (flushing_) {
      flushEnded_.wait(lock);
      continue;
    }
    flushing_ = true;
    const uint64_t carried = written_;
    lock.unlock();
    Error e = flush_ ? flush_(out_) : out_.sync();
    lock.lock();
    flushing_ = false;
    if (!e.ok() && failedFrom_ == 0) {
      failedFrom_ = flushed_ + 1;
      flushError_ = e;
    }
    flushed_ = carried;
    flushEnded_.notify_all();
  }
}

Error journal::close() {
  std::unique_lock<std::mutex> lock(mu_);
  flushEnded_.wait(lock, [this] { return !flushing_; });
  return out_.close();
}

size_t journal::size() const {
  std::lock_guard<std::mutex> hold(mu_);
  return records_.size();
}

Result<std::unique_ptr<journal>> openJournal(const ConfinedDir& library) {
  Result<OpenFile> file = openRecord(library, kJournalFile);
  if (!file.ok()) return file.error();
  return journal::load(std::move(*file));
}

}  // namespace quillmere
