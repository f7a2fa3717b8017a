#include "maker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "base/format.h"
#include "catalog_json.h"
#include "main/catalog.h"
#include "maker_fixture.h"
#include "measure_cache.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using test::demoCatalogBytes;

// The fakes of a publisher: sizes and digests from a table, counting full measures; the
// context is cancelled after cancelAfter measures, as Ctrl+C would.
struct FakePublisher {
  std::map<std::string, Measured> served;
  std::set<std::string> noRanges;  // answer 200 to a range request
  std::atomic<int> measures{0}, unchanged{0}, probes{0};
  std::mutex mu;
  int cancelAfter = -1;
  Context* run = nullptr;
  Publishers publishers() {
    Publishers p;
    p.measure = [this](const Context& ctx, const std::string& url, const Measured* cached,
                       PartialMeasure&) -> Result<Measured> {
      // One at a time, so that no measure slips in between the one that cancels and the cancel.
      std::lock_guard lock(mu);
      if (ctx.canceled()) return ctx.err();
      if (cached != nullptr && cached->etag == served.at(url).etag) {
        ++unchanged;
        Measured same;
        same.unchanged = true;
        return same;
      }
      if (++measures == cancelAfter) run->cancel();
      return served.at(url);
    };
    p.probe = [this](const Context&, const std::string& url, int64_t) -> Result<Tail> {
      ++probes;
      if (noRanges.contains(url)) return Tail{served.at(url).size, 0, false};
      return Tail{served.at(url).size, served.at(url).last, true};
    };
    return p;
  }
};

// A source description of the demo catalog (less what is measured), measured from a table of
// the catalog's own sizes and digests, gives the catalog again; a run interrupted part way
// keeps its measures in the cache, and the next run measures only the rest.
TEST(MeasureCatalog, ResumesAnInterruptedRunFromTheCache) {
  Result<Catalog> demo = decodeCatalog(demoCatalogBytes());
  ASSERT_TRUE(demo.ok());
  FakePublisher fake;
  Catalog source = *demo;
  size_t files = 0;
  for (Group& g : source.Groups) {
    g.Bytes = 0;
    for (File& f : g.Files) {
      Measured m{f.Size,
                 f.SHA,
                 static_cast<unsigned char>(f.Size % 251),
                 format("\"%s\"", f.SHA.substr(0, 8)),
                 "",
                 false};
      fake.served[f.URL] = m;
      for (const std::string& mirror : f.Mirrors) fake.served[mirror] = m;
      f.Size = 0;
      f.SHA.clear();
      ++files;
    }
  }
  test::TempDir dir;
  MeasureOptions opt;
  opt.jobs = 3;
  Context first;
  fake.run = &first;
  fake.cancelAfter = 40;
  {
    Result<std::unique_ptr<MeasureCache>> cache = MeasureCache::open(dir.sub("cache"));
    ASSERT_TRUE(cache.ok());
    opt.cache = cache->get();
    Catalog attempt = source;
    EXPECT_TRUE(isCanceled(measureCatalog(first, attempt, fake.publishers(), opt)));
  }
  int measuredFirst = fake.measures.load();
  EXPECT_GE(measuredFirst, 40);
  EXPECT_LT(measuredFirst, 40 + opt.jobs);
  // A torn last line, as a kill in the middle of a write leaves it, is ignored.
  {
    std::ofstream torn(dir.sub("cache"), std::ios::app);
    torn << "{\"url\":\"https://127.0.0.1:8443/x\",\"si";
  }
  Result<std::unique_ptr<MeasureCache>> cache = MeasureCache::open(dir.sub("cache"));
  ASSERT_TRUE(cache.ok());
  opt.cache = cache->get();
  fake.measures = 0;
  fake.cancelAfter = -1;
  Context second;
  ASSERT_TRUE(measureCatalog(second, source, fake.publishers(), opt).ok());
  EXPECT_EQ(fake.unchanged.load(), measuredFirst);
  EXPECT_EQ(static_cast<size_t>(fake.measures.load() + measuredFirst), files);
  EXPECT_EQ(catalogJson(source), demoCatalogBytes());
}

TEST(MeasureCatalog, RefusesMirrorsWithOtherBytesAndReportsEveryFailedFile) {
  Catalog c;
  SourcePlace place;
  ASSERT_TRUE(decodeSource(R"({"edition": "e", "groups": [{"id": "a", "sources": [{}], "files": [
      {"path": "a/x", "url": "https://p/a/x", "mirrors": ["https://m/a/x"], "source": 0},
      {"path": "a/y", "url": "https://p/a/y", "source": 0}]}]})",
                           c, place)
                  .ok());
  FakePublisher fake;
  fake.served["https://p/a/x"] = {3, std::string(64, 'a'), 'z', "", "", false};
  fake.served["https://m/a/x"] = {3, std::string(64, 'b'), 'z', "", "", false};
  fake.served["https://p/a/y"] = {1, std::string(64, 'c'), 'y', "", "", false};
  std::vector<std::string> notes;
  std::mutex mu;
  MeasureOptions opt;
  opt.note = [&](const std::string& line) {
    std::lock_guard lock(mu);
    notes.push_back(line);
  };
  Context ctx;
  // Same size and last byte pass the default check; the full digest tells them apart.
  EXPECT_TRUE(measureCatalog(ctx, c, fake.publishers(), opt).ok());
  EXPECT_EQ(c.Groups[0].Bytes, 4);
  opt.fullMirrors = true;
  EXPECT_EQ(measureCatalog(ctx, c, fake.publishers(), opt).text(),
            "mirror https://m/a/x differs from https://p/a/x (the mirror's SHA-256 is " +
                std::string(64, 'b') + ", the primary's " + std::string(64, 'a') + ")");
  opt.fullMirrors = false;
  fake.served["https://m/a/x"].last = 'q';
  EXPECT_EQ(measureCatalog(ctx, c, fake.publishers(), opt).text(),
            "mirror https://m/a/x differs from https://p/a/x (the mirror's last byte is 0x71, the "
            "primary's 0x7a)");

  // 404 on a file with one source ends it at once; the other files are still measured.
  std::vector<std::chrono::nanoseconds> waits;
  opt.pause = [&](const Context&, std::chrono::nanoseconds d) {
    std::lock_guard lock(mu);
    waits.push_back(d);
    return Error();
  };
  Publishers pubs = fake.publishers();
  pubs.measure = [&](const Context& ctx2, const std::string& url, const Measured* cached,
                     PartialMeasure& partial) -> Result<Measured> {
    if (url == "https://p/a/y") return Error::server(404, {});
    if (url == "https://p/a/x") return Error::server(503, std::chrono::milliseconds(5000));
    return fake.publishers().measure(ctx2, url, cached, partial);
  };
  notes.clear();
  fake.served["https://m/a/x"].last = 'z';
  Error e = measureCatalog(ctx, c, pubs, opt);
  EXPECT_EQ(e.text(), "cannot measure https://p/a/y (publisher returned HTTP 404)");
  ASSERT_TRUE(findServerError(e).has_value());
  // a/x: the 503 asked for 5 s, longer than the first wait of 1 s; the mirror then served.
  EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5)});
  EXPECT_EQ(c.Groups[0].Files[0].SHA, std::string(64, 'b'));
}

// A mirror that ignores ranges is asked once per file, and the summary says that the mirror
// check failed, not that files could not be measured.
TEST(MeasureCatalog, SaysThatTheMirrorCheckFailed) {
  Catalog c;
  SourcePlace place;
  ASSERT_TRUE(decodeSource(R"({"edition": "e", "groups": [{"id": "a", "sources": [{}], "files": [
      {"path": "a/x", "url": "https://p/a/x", "mirrors": ["https://m/a/x"], "source": 0},
      {"path": "a/y", "url": "https://p/a/y", "mirrors": ["https://m/a/y"], "source": 0}]}]})",
                           c, place)
                  .ok());
  FakePublisher fake;
  for (const char* url : {"https://p/a/x", "https://m/a/x", "https://p/a/y", "https://m/a/y"})
    fake.served[url] = {3, std::string(64, 'a'), 'z', "", "", false};
  fake.noRanges = {"https://m/a/x", "https://m/a/y"};
  MeasureOptions opt;
  opt.jobs = 1;
  Context ctx;
  EXPECT_EQ(measureCatalog(ctx, c, fake.publishers(), opt).text(),
            "2 files failed the mirror check; the first failure: cannot check mirror "
            "https://m/a/x (publisher ignores byte ranges; check this mirror with "
            "--check-mirrors)");
  EXPECT_EQ(fake.probes.load(), 2);
}

// The progress line names each file in flight with its share, and, once the check before
// measuring has told every size, the run's share and the time left.
TEST(MeasureCatalog, ProgressShowsTheFilesInFlight) {
  Catalog c;
  SourcePlace place;
  ASSERT_TRUE(decodeSource(R"({"edition": "e", "groups": [{"id": "a", "sources": [{}], "files": [
      {"path": "a/small", "url": "https://p/a/small", "source": 0},
      {"path": "a/big", "url": "https://p/a/big", "source": 0}]}]})",
                           c, place)
                  .ok());
  FakePublisher fake;
  fake.served["https://p/a/small"] = {3, std::string(64, 'a'), 'z', "", "", false};
  fake.served["https://p/a/big"] = {100, std::string(64, 'b'), 'z', "", "", false};
  std::mutex mu;
  std::condition_variable shown;
  std::vector<std::string> lines;  // guarded by mu
  std::atomic<int64_t> received{40};
  MeasureOptions opt;
  opt.jobs = 1;
  opt.precheck = true;
  opt.received = &received;
  opt.reportEvery = std::chrono::milliseconds(10);
  opt.progress = [&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
    shown.notify_all();
  };
  Publishers pubs = fake.publishers();
  pubs.measure = [&](const Context& ctx, const std::string& url, const Measured* cached,
                     PartialMeasure& partial) -> Result<Measured> {
    if (url == "https://p/a/big") {
      EXPECT_TRUE(partial.add(std::string(40, 'x')).ok());
      std::unique_lock lock(mu);
      shown.wait_for(lock, std::chrono::seconds(10), [&] {
        return !lines.empty() && lines.back().find("in flight") != std::string::npos;
      });
    }
    return fake.publishers().measure(ctx, url, cached, partial);
  };
  Context ctx;
  ASSERT_TRUE(measureCatalog(ctx, c, pubs, opt).ok());
  std::lock_guard lock(mu);
  auto during = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("in flight") != std::string::npos;
  });
  ASSERT_NE(during, lines.end());
  // The big file starts first, though it comes second.
  EXPECT_TRUE(during->starts_with("measured 0 of 2 files, 40 B of 103 B (38%), ")) << *during;
  EXPECT_TRUE(during->ends_with(" left; in flight: a/big 40 B of 100 B (40%)")) << *during;
  EXPECT_TRUE(lines.back().starts_with("measured 2 of 2 files, 103 B of 103 B (100%), "))
      << lines.back();
}

}  // namespace
}  // namespace quillmere
