#include "maker.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "base/thread.h"
#include "main/catalog.h"
#include "measure_cache.h"
#include "transfer/receive.h"

namespace quillmere {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAttempts = 6;  // per file and run, as the program fetches
constexpr std::chrono::seconds kTooManyRequestsWait{30};
constexpr char kIgnoresRanges[] =
    "publisher ignores byte ranges; check this mirror with --check-mirrors";

// Answers not worth repeating at the same source. withRetries still lets each other source have
// its turn.
bool givesUp(int code) { return code == 401 || code == 403 || code == 404 || code == 410; }

Error mirrorUnchecked(const std::string& mirror, const Error& why) {
  return errorf("cannot check mirror %s (%w)", mirror, why);
}

Error sizeUnexpected(const std::string& url, int64_t size, int64_t expected) {
  return errorf("%s serves %d bytes; the source description expects %d", url, size, expected);
}

// Answers that another attempt would only repeat.
bool isDefinite(const Error& e) { return e.text().find(kIgnoresRanges) != std::string::npos; }

// The attempts at one measure, cycling through sources as the program's transfer does. Returns
// the result and the index of the source that gave it.
template <typename Try>
auto withRetries(const Context& ctx, const MeasureOptions& opt,
                 const std::vector<std::string>& sources, std::string_view path, Try attempt)
    -> std::pair<decltype(attempt(sources[0])), size_t> {
  const size_t n = sources.size();
  for (int i = 0;;) {
    if (ctx.canceled()) return {ctx.err(), 0};
    size_t s = static_cast<size_t>(i) % n;
    auto got = attempt(sources[s]);
    if (got.ok()) return {std::move(got), s};
    Error e = got.error();
    if (ctx.canceled()) return {ctx.err(), s};
    if (isPathError(e) || opt.ends(e) || isDefinite(e) || i == kAttempts - 1) return {e, s};
    std::chrono::nanoseconds wait = std::chrono::seconds(1 << i);
    ++i;
    if (std::optional<serverError> se = findServerError(e)) {
      if (givesUp(se->code) && static_cast<size_t>(i) >= n) return {e, s};
      if (se->code == 429) wait = kTooManyRequestsWait;
      wait = std::max<std::chrono::nanoseconds>(wait, se->wait);
    }
    if (opt.note) opt.note(format("  Retry in %s   %s   %v", compactDuration(wait), path, e));
    if (Error p = opt.pause(ctx, wait)) return {p, s};
  }
}

std::string byteText(unsigned char b) { return format("0x%x", static_cast<int64_t>(b)); }

// "mirror M differs from U (the mirror serves 9 bytes, the primary 5)".
Error differs(const File& f, const std::string& mirror, std::string_view how) {
  return errorf("mirror %s differs from %s (%s)", mirror, f.URL, how);
}

Error sizesDiffer(const File& f, const std::string& mirror, int64_t size, int64_t primary) {
  return differs(f, mirror, format("the mirror serves %d bytes, the primary %d", size, primary));
}

Error checkMirror(const Context& ctx, const File& f, const Measured& primary,
                  const std::string& mirror, const Publishers& pubs, const MeasureOptions& opt) {
  const std::vector<std::string> one{mirror};
  if (opt.fullMirrors) {
    std::optional<Measured> cached = opt.cache != nullptr ? opt.cache->find(mirror) : std::nullopt;
    PartialMeasure partial;
    auto [got, s] = withRetries(ctx, opt, one, f.Path, [&](const std::string& url) {
      return pubs.measure(ctx, url, cached ? &*cached : nullptr, partial);
    });
    if (!got.ok()) return mirrorUnchecked(mirror, got.error());
    Measured m = got->unchanged ? *cached : *got;
    if (opt.cache != nullptr && !got->unchanged) {
      if (Error e = opt.cache->record(mirror, m)) return e;
    }
    if (m.size != primary.size) return sizesDiffer(f, mirror, m.size, primary.size);
    if (m.sha != primary.sha)
      return differs(f, mirror,
                     format("the mirror's SHA-256 is %s, the primary's %s", m.sha, primary.sha));
    return {};
  }
  auto [got, s] = withRetries(ctx, opt, one, f.Path, [&](const std::string& url) -> Result<Tail> {
    Result<Tail> t = pubs.probe(ctx, url, std::max<int64_t>(primary.size - 1, 0));
    if (t.ok() && !t->ranges) return Error::msg(kIgnoresRanges);
    return t;
  });
  if (!got.ok()) return mirrorUnchecked(mirror, got.error());
  if (got->size != primary.size) return sizesDiffer(f, mirror, got->size, primary.size);
  if (primary.size > 0 && got->last != primary.last)
    return differs(f, mirror,
                   format("the mirror's last byte is %s, the primary's %s", byteText(got->last),
                          byteText(primary.last)));
  return {};
}

// Where a file's measure, and its checkpoint, are kept in the cache.
std::string cacheKey(const MeasureOptions& opt, const File& f) {
  return opt.local ? kLocalKey + f.URL : f.URL;
}

// Measures one file and checks its mirrors; mirrorFailed tells which of the two failed.
Error measureFile(const Context& ctx, File& f, const Expected& want, InFlight& flight,
                  const Publishers& pubs, const MeasureOptions& opt, bool& mirrorFailed) {
  std::vector<std::string> sources{f.URL};
  // A local tree holds the primaries only, and mirrors are measured only to check them.
  if (!opt.local) sources.insert(sources.end(), f.Mirrors.begin(), f.Mirrors.end());
  const std::string key = cacheKey(opt, f);
  std::optional<Measured> cached = opt.cache != nullptr ? opt.cache->find(key) : std::nullopt;
  // Attempts cycle through the sources, which serve the same bytes, so a retry on a mirror
  // continues where the failed attempt stopped, as the program's fetch resumes its partial file.
  PartialMeasure partial;
  if (opt.cache != nullptr) {
    if (std::optional<PartialMeasure> saved = opt.cache->checkpoint(key)) partial = *saved;
    partial.checkpoint = [&](const PartialMeasure& p) {
      return opt.cache->recordCheckpoint(key, p);
    };
  }
  partial.checkpointEvery = opt.checkpointEvery;
  partial.shown = &flight;
  flight.held = partial.held;
  if (partial.held > 0 && opt.note)
    opt.note(format("  %s goes on from its checkpoint at %s", f.Path, human(partial.held)));
  auto [got, from] = withRetries(ctx, opt, sources, f.Path, [&](const std::string& url) {
    return pubs.measure(ctx, url, url == f.URL && cached ? &*cached : nullptr, partial);
  });
  if (!got.ok()) {
    // What was digested is kept, so the next run asks only for the rest.
    if (partial.held > 0 && partial.checkpoint) {
      if (Error e = partial.checkpoint(partial)) return e;
    }
    return isCanceled(got.error()) ? got.error()
                                   : errorf("cannot measure %s (%w)", f.URL, got.error());
  }
  Measured m = got->unchanged ? *cached : *got;
  if (opt.cache != nullptr && !got->unchanged) {
    if (Error e = opt.cache->record(from == 0 ? key : sources[from], m)) return e;
    // A measure from a mirror ends the file's checkpoint too (one of no bytes).
    if (from != 0 && opt.cache->checkpoint(key)) {
      if (Error e = opt.cache->recordCheckpoint(key, PartialMeasure())) return e;
    }
  }
  if (from != 0 && opt.note)
    opt.note(format("  %s was measured from its mirror %s", f.Path, sources[from]));
  if (want.size >= 0 && m.size != want.size) {
    return sizeUnexpected(f.URL, m.size, want.size);
  }
  if (!want.sha.empty() && m.sha != want.sha) {
    return errorf("%s serves SHA-256 %s; the source description expects %s", f.URL, m.sha,
                  want.sha);
  }
  f.Size = m.size;
  f.SHA = m.sha;
  if (!opt.checkMirrors) return {};
  for (size_t i = 1; i <= f.Mirrors.size(); ++i) {
    if (i == from) continue;
    if (Error e = checkMirror(ctx, f, m, f.Mirrors[i - 1], pubs, opt)) {
      mirrorFailed = true;
      return e;
    }
  }
  return {};
}

// Runs each(i) for i below n on up to jobs threads (the calling one among them) until run is
// cancelled. Where the system refuses more threads, the work goes on with those it got; the
// refusal itself is no reason to stop.
void inParallel(const Context& run, int jobs, size_t n, const std::function<void(size_t)>& each) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      if (run.canceled()) return;
      each(i);
    }
  };
  std::vector<std::thread> workers;
  for (size_t j = 1; j < static_cast<size_t>(std::max(jobs, 1)) && j < n; ++j) {
    Result<std::thread> t = startThread("a measuring thread", work);
    if (!t.ok()) break;
    workers.push_back(std::move(*t));
  }
  work();
  for (std::thread& t : workers) t.join();
}

// The check before measuring: every address of every file asked for its first byte, with the
// retries of a measure. Fills sizes (the primaries', -1 where unknown) and returns the
// problems, each already noted.
std::vector<Error> precheck(const Context& run, const std::vector<File*>& files,
                            const Publishers& pubs, const MeasureOptions& opt,
                            std::vector<int64_t>& sizes) {
  std::mutex mu;
  std::vector<Error> problems;  // guarded by mu
  inParallel(run, opt.jobs, files.size(), [&](size_t i) {
    const File& f = *files[i];
    auto ask = [&](const std::string& url) {
      return withRetries(run, opt, {url}, f.Path,
                         [&](const std::string& u) { return pubs.probe(run, u, 0); })
          .first;
    };
    auto problem = [&](Error e) {
      std::lock_guard lock(mu);
      if (run.canceled()) return;
      if (opt.note) opt.note(e.text());
      // Every other address would meet the same (an untrusted certificate): it alone is told.
      if (opt.ends(e)) {
        problems.clear();
        run.cancel();
      }
      problems.push_back(std::move(e));
    };
    Result<Tail> primary = ask(f.URL);
    if (!primary.ok()) return problem(errorf("cannot check %s (%w)", f.URL, primary.error()));
    sizes[i] = primary->size;
    const int64_t want = i < opt.expected.size() ? opt.expected[i].size : -1;
    if (want >= 0 && primary->size >= 0 && primary->size != want) {
      return problem(sizeUnexpected(f.URL, primary->size, want));
    }
    for (const std::string& mirror : f.Mirrors) {
      Result<Tail> m = ask(mirror);
      if (!m.ok()) {
        problem(mirrorUnchecked(mirror, m.error()));
      } else if (!m->ranges && !opt.fullMirrors) {
        problem(errorf("cannot check mirror %s (%s)", mirror, kIgnoresRanges));
      } else if (m->size >= 0 && primary->size >= 0 && m->size != primary->size) {
        problem(sizesDiffer(f, mirror, m->size, primary->size));
      }
    }
  });
  return problems;
}

// "1.5 GB of 4.2 GB (35%)", or "1.5 GB" while the size is unknown.
std::string share(int64_t held, int64_t size) {
  if (size < 0) return human(held);
  int64_t percent = size == 0 ? 100 : held * 100 / size;
  return format("%s of %s (%d%%)", human(held), human(size), percent);
}

}  // namespace

std::string changeBetween(const Validators& before, const Validators& now) {
  if (before.size >= 0 && now.size >= 0 && before.size != now.size)
    return format("its size went from %d to %d bytes", before.size, now.size);
  if (before.from != now.from) return {};
  if (before.local) {
    if (before.lastModified != now.lastModified) return "its modification time changed";
    if (before.etag != now.etag) return "its change time changed";
    return {};
  }
  auto shown = [](const std::string& v) { return v.empty() ? std::string("none") : quote(v); };
  if (before.etag != now.etag)
    return format("its ETag went from %s to %s", shown(before.etag), shown(now.etag));
  if (before.lastModified != now.lastModified) {
    return format("its Last-Modified went from %s to %s", shown(before.lastModified),
                  shown(now.lastModified));
  }
  return {};
}

Error PartialMeasure::add(std::string_view bytes) {
  if (bytes.empty()) return {};
  digest.update(bytes);
  const int64_t before = held;
  held += static_cast<int64_t>(bytes.size());
  last = static_cast<unsigned char>(bytes.back());
  if (shown != nullptr) shown->held.store(held, std::memory_order_relaxed);
  if (checkpointEvery > 0 && checkpoint && held / checkpointEvery != before / checkpointEvery)
    return checkpoint(*this);
  return {};
}

void PartialMeasure::restart() {
  digest = ResumableSha256();
  held = 0;
  last = 0;
  seen = Validators();
  if (shown != nullptr) shown->held.store(0, std::memory_order_relaxed);
}

Error measureCatalog(const Context& ctx, Catalog& catalog, const Publishers& publishers,
                     const MeasureOptions& opt) {
  std::vector<File*> files;
  for (Group& g : catalog.Groups) {
    for (File& f : g.Files) files.push_back(&f);
  }
  const size_t n = files.size();
  auto expected = [&](size_t i) { return i < opt.expected.size() ? opt.expected[i] : Expected(); };
  Context run = ctx.child();
  std::vector<int64_t> sizes(n, -1);
  if (opt.precheck) {
    std::vector<Error> problems = precheck(run, files, publishers, opt, sizes);
    if (ctx.canceled()) return ctx.err();
    if (problems.size() == 1) return errorf("%w; nothing was measured", problems[0]);
    if (!problems.empty()) {
      return errorf("the check before measuring found %d problems; nothing was measured",
                    static_cast<int64_t>(problems.size()));
    }
  }
  // The largest files start first, so that a long one does not begin last and run alone.
  std::unique_ptr<InFlight[]> flights(new InFlight[n]);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) {
    if (sizes[i] < 0) sizes[i] = expected(i).size;
    if (sizes[i] < 0 && opt.cache != nullptr) {
      if (std::optional<Measured> m = opt.cache->find(cacheKey(opt, *files[i]))) sizes[i] = m->size;
    }
    flights[i].size = sizes[i];
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });

  enum : int { kWaiting, kMeasuring, kDone };
  std::unique_ptr<std::atomic<int>[]> state(new std::atomic<int>[n]);
  for (size_t i = 0; i < n; ++i) state[i] = kWaiting;
  std::atomic<int64_t> doneFiles{0};
  std::mutex mu;
  std::vector<Error> failures;       // guarded by mu
  std::vector<bool> mirrorFailures;  // guarded by mu, beside failures
  auto each = [&](size_t k) {
    const size_t i = order[k];
    File& f = *files[i];
    state[i] = kMeasuring;
    bool mirror = false;
    Error e = measureFile(run, f, expected(i), flights[i], publishers, opt, mirror);
    if (e && !(isCanceled(e) && run.canceled())) {
      if (opt.note) opt.note(e.text());
      std::lock_guard lock(mu);
      failures.push_back(e);
      mirrorFailures.push_back(mirror);
      // A measure that cannot be written down stops the run, as the cache is the run's memory.
      if (e.text().starts_with(kCacheUnwritable) || opt.ends(e)) run.cancel();
    }
    if (!e) {
      flights[i].size = f.Size;
      flights[i].held = f.Size;
    }
    doneFiles.fetch_add(1);
    state[i] = kDone;
  };

  Context finished;
  const Clock::time_point start = Clock::now();
  // "measured 3 of 42 files, 1.2 GB of 4.2 GB (28%), 30 MB/s, about 40s left; in flight:
  // a/big.iso 600 MB of 1.5 GB (40%), a/b.txt 1 kB"; the total once every size is known.
  auto report = [&] {
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int64_t received = opt.received != nullptr ? opt.received->load(std::memory_order_relaxed) : 0;
    int64_t rate = seconds > 0 ? static_cast<int64_t>(static_cast<double>(received) / seconds) : 0;
    int64_t held = 0, total = 0;
    std::string inFlight;
    for (size_t i = 0; i < n; ++i) {
      int64_t h = flights[i].held.load(std::memory_order_relaxed);
      int64_t size = flights[i].size.load(std::memory_order_relaxed);
      held += h;
      total = total < 0 || size < 0 ? -1 : total + size;
      if (state[i] == kMeasuring) inFlight += format(", %s %s", files[i]->Path, share(h, size));
    }
    std::string line = format("measured %d of %d files, %s, %s/s", doneFiles.load(),
                              static_cast<int64_t>(n), share(held, total), human(rate));
    if (total >= 0 && rate > 0 && held < total)
      line += ", about " + compactDuration(std::chrono::seconds((total - held) / rate)) + " left";
    if (!inFlight.empty()) line += "; in flight: " + inFlight.substr(2);
    opt.progress(line);
  };
  std::thread reporter;
  if (opt.progress) {
    Result<std::thread> t = startThread("the progress reporter", [&] {
      while (finished.sleepFor(opt.reportEvery).ok()) report();
    });
    if (t.ok()) reporter = std::move(*t);
  }
  inParallel(run, opt.jobs, n, each);
  finished.cancel();
  if (reporter.joinable()) reporter.join();

  if (ctx.canceled()) return ctx.err();
  for (const Error& e : failures) {
    if (opt.ends(e)) return e;
  }
  if (failures.size() == 1) return failures[0];
  if (failures.size() > 1) {
    int64_t mirrors = std::count(mirrorFailures.begin(), mirrorFailures.end(), true);
    int64_t measures = static_cast<int64_t>(failures.size()) - mirrors;
    std::string what = mirrors == 0 ? format("%d files could not be measured", measures)
                       : measures == 0
                           ? format("%d files failed the mirror check", mirrors)
                           : format("%d files could not be measured and %d failed the mirror check",
                                    measures, mirrors);
    return errorf("%s; the first failure: %v", what, failures[0]);
  }
  for (Group& g : catalog.Groups) {
    g.Bytes = 0;
    for (const File& f : g.Files) {
      // The loader refuses such a catalog by its own rule; a wrapped sum must not hide it.
      if (__builtin_add_overflow(g.Bytes, f.Size, &g.Bytes)) g.Bytes = INT64_MAX;
    }
  }
  if (opt.progress) report();
  return {};
}

}  // namespace quillmere
