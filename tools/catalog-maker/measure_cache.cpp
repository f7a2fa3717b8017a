/*
 * Keeps finished and partial measures in two maps backed by an append-only file of JSON lines.
 * Opening replays that file from top to bottom, so the maps end up as the writing run left them,
 * and then holds it open for appending. Each recording changes its map and appends its line under
 * one lock, which keeps the order of the lines equal to the order of the changes; lookups take the
 * same lock and hand out copies.
 */
#include "measure_cache.h"

#include <simdjson.h>

#include "base/format.h"
#include "base/json_writer.h"
#include "base/text.h"

namespace quillmere {

// A path that cannot be opened for reading counts as an empty cache; the append mode below then
// creates the file or reports the error.
Result<std::unique_ptr<MeasureCache>> MeasureCache::open(const std::string& path) {
  std::unique_ptr<MeasureCache> cache(new MeasureCache());
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) return errorf("cannot read the measure cache %s", path);
    simdjson::dom::parser parser;
    for (std::string_view line : split(text, '\n')) {
      simdjson::dom::element v;
      if (line.empty() || parser.parse(simdjson::padded_string(line)).get(v) != simdjson::SUCCESS ||
          !v.is_object())
        continue;
      // The view points into the parser's buffers, which the next parse reuses, so the string is
      // copied out.
      auto text = [&](const char* key, std::string& out) {
        std::string_view s;
        if (v[key].get_string().get(s) != simdjson::SUCCESS) return false;
        out.assign(s);
        return true;
      };
      auto integer = [&](const char* key, int64_t& out) {
        return v[key].get_int64().get(out) == simdjson::SUCCESS;
      };
      std::string url, state;
      int64_t last = 0;
      if (text("checkpoint", url)) {
        PartialMeasure p;
        std::optional<ResumableSha256> digest;
        // The order matters: restore needs both held and state, so they are read first.
        bool ok = integer("held", p.held) && text("state", state) && integer("last", last) &&
                  text("from", p.seen.from) && text("etag", p.seen.etag) &&
                  text("last_modified", p.seen.lastModified) && integer("size", p.seen.size) &&
                  (digest = ResumableSha256::restore(state, p.held));
        if (!ok || p.held < 0) continue;
        if (p.held == 0) {  // the checkpoint ended
          cache->checkpoints_.erase(url);
          continue;
        }
        p.digest = *digest;
        p.last = static_cast<unsigned char>(last);
        // This flag has no field in the line; the key's prefix tells it.
        p.seen.local = url.starts_with(kLocalKey);
        cache->checkpoints_[url] = p;
        continue;
      }
      Measured m;
      bool ok = text("url", url) && integer("size", m.size) && text("sha256", m.sha) &&
                text("etag", m.etag) && text("last_modified", m.lastModified) &&
                integer("last", last);
      // A SHA-256 in hex has 64 digits. A line refused here leaves an earlier entry for the
      // address in place.
      if (!ok || url.empty() || m.sha.size() != 64 || m.size < 0) continue;
      m.last = static_cast<unsigned char>(last);
      cache->known_[url] = m;
      // A checkpoint of 10 bytes followed by this line leaves only the finished measure; a
      // checkpoint line further down would count again.
      cache->checkpoints_.erase(url);
    }
  }
  cache->file_ = std::fopen(path.c_str(), "ab");
  if (cache->file_ == nullptr) return errorf("%s %s", kCacheUnwritable, path);
  return cache;
}

MeasureCache::~MeasureCache() {
  if (file_ != nullptr) std::fclose(file_);
}

std::optional<Measured> MeasureCache::find(const std::string& url) const {
  std::lock_guard lock(mu_);
  auto it = known_.find(url);
  if (it == known_.end()) return std::nullopt;
  return it->second;
}

std::optional<PartialMeasure> MeasureCache::checkpoint(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = checkpoints_.find(key);
  if (it == checkpoints_.end()) return std::nullopt;
  return it->second;
}

Error MeasureCache::record(const std::string& url, const Measured& m) {
  std::string line;
  JsonWriter w(line, false);
  w.open('{');
  w.member("url", url);
  w.member("size", m.size);
  w.member("sha256", m.sha);
  w.member("etag", m.etag);
  w.member("last_modified", m.lastModified);
  w.member("last", int64_t{m.last});
  w.close('}');
  std::lock_guard lock(mu_);
  known_[url] = m;
  checkpoints_.erase(url);
  return append(line);
}

Error MeasureCache::recordCheckpoint(const std::string& key, const PartialMeasure& p) {
  std::string line;
  JsonWriter w(line, false);
  w.open('{');
  w.member("checkpoint", key);
  w.member("held", p.held);
  w.member("state", p.digest.save());
  w.member("last", int64_t{p.last});
  w.member("from", p.seen.from);
  w.member("etag", p.seen.etag);
  w.member("last_modified", p.seen.lastModified);
  w.member("size", p.seen.size);
  w.close('}');
  std::lock_guard lock(mu_);
  // The line is appended for no bytes too, so that a replay drops the key as the map does here.
  if (p.held == 0) {
    checkpoints_.erase(key);
  } else {
    PartialMeasure& kept = checkpoints_[key];
    // Copied field by field, so that the caller's hooks, such as checkpoint and shown, do not
    // outlive the measure in the map.
    kept.digest = p.digest;
    kept.held = p.held;
    kept.last = p.last;
    kept.seen = p.seen;
  }
  return append(line);
}

// Takes no lock itself, as both callers hold the non-recursive mu_. The flush after each line
// hands it to the system, so a killed process keeps every line appended before.
Error MeasureCache::append(const std::string& line) {
  // A line a crash cuts short is ignored by the next run, which measures that file again.
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
      std::fputc('\n', file_) == EOF || std::fflush(file_) != 0) {
    return Error::msg(kCacheUnwritable);
  }
  return {};
}

}  // namespace quillmere
