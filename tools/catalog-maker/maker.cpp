/*
 * Measures the size and digest of each file in a catalog on several threads, then turns the
 * results into catalog and plan text. measureCatalog hands out files by a shared counter;
 * measureFile measures each one through withRetries, records the result in MeasureCache, fills in
 * the File and compares the mirrors. The actual reading is done by the functions in Publishers, so
 * the code here decides order, retries and what ends a run. The cache and the failure list have
 * their own locks, while each File is written by the one thread that took it.
 */
#include "maker.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <simdjson.h>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "base/thread.h"
#include "guide/escape.h"
#include "main/catalog.h"
#include "transfer/receive.h"

namespace quillmere {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAttempts = 6;  // per file and run, as the program fetches
constexpr std::chrono::seconds kTooManyRequestsWait{30};

// Answers not worth repeating at the same source. withRetries still lets each other source have
// its turn.
bool givesUp(int code) { return code == 401 || code == 403 || code == 404 || code == 410; }

// The attempts at one measure, cycling through sources as the program's transfer does. Returns
// the result and the index of the source that gave it.
template <typename Try>
auto withRetries(const Context& ctx, const MeasureOptions& opt,
                 const std::vector<std::string>& sources, std::string_view path, Try attempt)
    -> std::pair<decltype(attempt(sources[0])), size_t> {
  // The list must not be empty, as the attempt number is taken modulo its size. Callers pass the
  // primary with its mirrors, or one mirror.
  const size_t n = sources.size();
  for (int i = 0;;) {
    if (ctx.canceled()) return {ctx.err(), 0};
    size_t s = static_cast<size_t>(i) % n;
    auto got = attempt(sources[s]);
    if (got.ok()) return {std::move(got), s};
    Error e = got.error();
    // A canceled run is reported as such, not as whatever error the broken-off attempt gave.
    if (ctx.canceled()) return {ctx.err(), s};
    if (isPathError(e) || opt.ends(e) || i == kAttempts - 1) return {e, s};
    // Doubles from one second: 1, 2, 4, 8, 16, so six failed attempts wait 31 seconds in all
    // unless a server asks for more.
    std::chrono::nanoseconds wait = std::chrono::seconds(1 << i);
    ++i;
    if (std::optional<serverError> se = findServerError(e)) {
      // i already counts the attempt just made. With three sources, a 404 from the first gives i =
      // 1 and the next is tried; a 404 on the third gives i = 3 and ends it. A lone source ends at
      // its first 404.
      if (givesUp(se->code) && static_cast<size_t>(i) >= n) return {e, s};
      if (se->code == 429) wait = kTooManyRequestsWait;
      // The longer wait wins: after a 429, a server asking for 5 seconds still gets 30, and one
      // asking for 120 gets 120.
      wait = std::max<std::chrono::nanoseconds>(wait, se->wait);
    }
    if (opt.note) opt.note(format("  Retry in %s   %s   %v", compactDuration(wait), path, e));
    if (Error p = opt.pause(ctx, wait)) return {p, s};
  }
}

Error checkMirror(const Context& ctx, const File& f, const Measured& primary,
                  const std::string& mirror, const Publishers& pubs, const MeasureOptions& opt) {
  const std::vector<std::string> one{mirror};
  // A full check digests the mirror and can use or add a cache entry under the mirror's own
  // address. The other way compares just the size and last byte and leaves the cache alone.
  if (opt.fullMirrors) {
    std::optional<Measured> cached = opt.cache != nullptr ? opt.cache->find(mirror) : std::nullopt;
    PartialMeasure partial;
    auto [got, s] = withRetries(ctx, opt, one, f.Path, [&](const std::string& url) {
      return pubs.measure(ctx, url, cached ? &*cached : nullptr, partial);
    });
    if (!got.ok()) return errorf("cannot check mirror %s (%w)", mirror, got.error());
    // measure may report unchanged only when it was handed a cached entry, because that entry is
    // then read without a test.
    Measured m = got->unchanged ? *cached : *got;
    if (opt.cache != nullptr && !got->unchanged) {
      if (Error e = opt.cache->record(mirror, m)) return e;
    }
    if (m.size != primary.size || m.sha != primary.sha)
      return errorf("mirror %s differs from %s", mirror, f.URL);
    return {};
  }
  auto [got, s] = withRetries(ctx, opt, one, f.Path, [&](const std::string& url) {
    return pubs.tail(ctx, url, primary.size);
  });
  if (!got.ok()) return errorf("cannot check mirror %s (%w)", mirror, got.error());
  if (got->size != primary.size || got->last != primary.last)
    return errorf("mirror %s differs from %s", mirror, f.URL);
  return {};
}

Error measureFile(const Context& ctx, File& f, const Publishers& pubs, const MeasureOptions& opt) {
  std::vector<std::string> sources{f.URL};
  sources.insert(sources.end(), f.Mirrors.begin(), f.Mirrors.end());
  std::optional<Measured> cached = opt.cache != nullptr ? opt.cache->find(f.URL) : std::nullopt;
  // Attempts cycle through the sources, which serve the same bytes, so a retry on a mirror
  // continues where the failed attempt stopped, as the program's fetch resumes its partial file.
  PartialMeasure partial;
  auto [got, from] = withRetries(ctx, opt, sources, f.Path, [&](const std::string& url) {
    // The cached entry belongs to the primary's address, so it is not offered when a mirror is
    // tried.
    return pubs.measure(ctx, url, url == f.URL && cached ? &*cached : nullptr, partial);
  });
  if (!got.ok())
    return isCanceled(got.error()) ? got.error()
                                   : errorf("cannot measure %s (%w)", f.URL, got.error());
  Measured m = got->unchanged ? *cached : *got;
  if (opt.cache != nullptr && !got->unchanged) {
    // Stored under the address that served the bytes, as the etag and modification time came from
    // there.
    if (Error e = opt.cache->record(sources[from], m)) return e;
  }
  if (from != 0 && opt.note)
    opt.note(format("  %s was measured from its mirror %s", f.Path, sources[from]));
  // checkMirror compares with m, so the file's fields can be set first. If a mirror then differs,
  // the run fails as a whole.
  f.Size = m.size;
  f.SHA = m.sha;
  if (!opt.checkMirrors) return {};
  for (size_t i = 1; i < sources.size(); ++i) {
    // The mirror that gave the measure would only be compared with itself.
    if (i == from) continue;
    if (Error e = checkMirror(ctx, f, m, sources[i], pubs, opt)) return e;
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<MeasureCache>> MeasureCache::open(const std::string& path) {
  std::unique_ptr<MeasureCache> cache(new MeasureCache());
  // A file that cannot be opened for reading counts as an empty cache, which is the normal first
  // run. A read error partway is a failure.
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
      // The parsed values live in the parser until its next parse, so the strings are copied out
      // before the loop goes on.
      if (line.empty() || parser.parse(simdjson::padded_string(line)).get(v) != simdjson::SUCCESS ||
          !v.is_object())
        continue;
      auto text = [&](const char* key, std::string& out) {
        std::string_view s;
        if (v[key].get_string().get(s) != simdjson::SUCCESS) return false;
        out.assign(s);
        return true;
      };
      auto integer = [&](const char* key, int64_t& out) {
        return v[key].get_int64().get(out) == simdjson::SUCCESS;
      };
      std::string url;
      Measured m;
      int64_t last = 0;
      bool ok = text("url", url) && integer("size", m.size) && text("sha256", m.sha) &&
                text("etag", m.etag) && text("last_modified", m.lastModified) &&
                integer("last", last);
      if (!ok || url.empty() || m.sha.size() != 64 || m.size < 0) continue;
      m.last = static_cast<unsigned char>(last);
      // Lines are appended over time, so a later line for the same address replaces an earlier
      // one.
      cache->known_[url] = m;
    }
  }
  cache->file_ = std::fopen(path.c_str(), "ab");
  if (cache->file_ == nullptr) return errorf("cannot write the measure cache %s", path);
  return cache;
}

MeasureCache::~MeasureCache() {
  // open can drop the object before a file was opened for appending, hence the test.
  if (file_ != nullptr) std::fclose(file_);
}

// Returns a copy made under the lock, as other threads may add entries meanwhile.
std::optional<Measured> MeasureCache::find(const std::string& url) const {
  std::lock_guard lock(mu_);
  auto it = known_.find(url);
  if (it == known_.end()) return std::nullopt;
  return it->second;
}

Error MeasureCache::record(const std::string& url, const Measured& m) {
  // Built before taking the lock. The reader splits at line ends, so a record must stay on one
  // line, and writing and flushing under the lock keeps records of different threads apart.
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
  line += '\n';
  std::lock_guard lock(mu_);
  known_[url] = m;
  // A line a crash cuts short is ignored by the next run, which measures that file again.
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
    // measureCatalog recognises this failure by the start of its text, so the wording must change
    // in both places together.
    return Error::msg("cannot write the measure cache");
  }
  return {};
}

Error measureCatalog(const Context& ctx, Catalog& catalog, const Publishers& publishers,
                     const MeasureOptions& opt) {
  // These pointers reach into the catalog's own vectors, which must not grow or move while the
  // threads run.
  std::vector<File*> files;
  for (Group& g : catalog.Groups) {
    for (File& f : g.Files) files.push_back(&f);
  }
  // A child context lets a fatal error stop the workers without marking the caller's context
  // canceled. The end of the function relies on that to tell the two apart.
  Context run = ctx.child();
  std::atomic<size_t> next{0};
  std::atomic<int64_t> doneFiles{0}, doneBytes{0};
  std::mutex mu;
  std::vector<Error> failures;  // guarded by mu
  std::string current;          // guarded by mu: the file most recently started
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      if (run.canceled()) return;
      File& f = *files[i];
      {
        std::lock_guard lock(mu);
        current = f.Path;
      }
      Error e = measureFile(run, f, publishers, opt);
      // Files broken off because the run was stopped are not failures of their own.
      if (e && !(isCanceled(e) && run.canceled())) {
        if (opt.note) opt.note(e.text());
        std::lock_guard lock(mu);
        failures.push_back(e);
        // A measure that cannot be written down stops the run, as the cache is the run's memory.
        if (e.text().starts_with("cannot write the measure cache") || opt.ends(e)) run.cancel();
      }
      // Failed files count as done here, but add no bytes.
      doneFiles.fetch_add(1);
      if (!e) doneBytes.fetch_add(f.Size);
    }
  };

  // Serves only to wake the reporter: canceling it ends the sleep, so the join need not wait out
  // an interval.
  Context finished;
  const Clock::time_point start = Clock::now();
  auto report = [&] {
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Prefers the shared count of received bytes, which moves during a large file; the fallback
    // grows only when a file is finished.
    int64_t bytes =
        opt.received != nullptr ? opt.received->load(std::memory_order_relaxed) : doneBytes.load();
    std::lock_guard lock(mu);
    opt.progress(
        format("measured %d of %d files, %s, %s/s; now %s", doneFiles.load(),
               static_cast<int64_t>(files.size()), human(bytes),
               human(seconds > 0 ? static_cast<int64_t>(static_cast<double>(bytes) / seconds) : 0),
               current));
  };
  // The calling thread works too, so jobs = 4 starts three threads, and zero or less is treated as
  // one.
  std::vector<std::thread> workers;
  std::thread reporter;
  // Where the system refuses more threads, the run goes on with those it got (at least the
  // calling thread), and without progress lines when the reporter cannot start; the refusal
  // itself is no reason to stop measuring.
  for (int j = 0; j < std::max(opt.jobs, 1) - 1; ++j) {
    Result<std::thread> t = startThread("a measuring thread", work);
    if (!t.ok()) break;
    workers.push_back(std::move(*t));
  }
  if (opt.progress) {
    Result<std::thread> t = startThread("the progress reporter", [&] {
      while (finished.sleepFor(opt.reportEvery).ok()) report();
    });
    if (t.ok()) reporter = std::move(*t);
  }
  work();
  // Once the workers are joined, failures can be read without the lock. The reporter must be
  // joined as well before any return, since it uses locals of this function.
  for (std::thread& t : workers) t.join();
  finished.cancel();
  if (reporter.joinable()) reporter.join();

  // The caller's cancellation comes first, then an error that ended the run, so neither is hidden
  // behind a count of failed files.
  if (ctx.canceled()) return ctx.err();
  for (const Error& e : failures) {
    if (opt.ends(e)) return e;
  }
  if (failures.size() == 1) return failures[0];
  if (failures.size() > 1) {
    return errorf("%d files could not be measured (first: %v)",
                  static_cast<int64_t>(failures.size()), failures[0]);
  }
  for (Group& g : catalog.Groups) {
    // Sums are made only after every file succeeded. Once a sum is capped at INT64_MAX, a further
    // size above zero overflows again and leaves it there.
    g.Bytes = 0;
    for (const File& f : g.Files) {
      // The loader refuses such a catalog by its own rule; a wrapped sum must not hide it.
      if (__builtin_add_overflow(g.Bytes, f.Size, &g.Bytes)) g.Bytes = INT64_MAX;
    }
  }
  if (opt.progress) report();
  return {};
}

std::string catalogJson(const Catalog& catalog) {
  std::string out;
  JsonWriter w(out, true);
  w.open('{');
  w.member("edition", catalog.Edition);
  w.key("groups");
  writeGroups(w, catalog.Groups, true);
  w.close('}');
  return out + "\n";
}

// The ids are written in the order given and not checked here; writePlan decodes the text against
// the catalog for that.
std::string planJson(std::string_view catalogHash, const std::vector<std::string>& groups) {
  std::string out;
  JsonWriter w(out, true);
  w.open('{');
  w.member("format", int64_t{1});
  w.member("catalog", catalogHash);
  w.key("groups");
  w.open('[');
  for (const std::string& id : groups) w.text(id);
  w.close(']');
  w.close('}');
  return out + "\n";
}

}  // namespace quillmere
