// Catalog maker: checks a source description, measures every file it names at its publisher
// (or in a local copy of the published tree) and writes the catalog, and optionally a plan
// file for some of its collections. The text of kHelp is the reference; the README's
// publishing section explains the format.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/format.h"
#include "base/text.h"
#include "catalog_json.h"
#include "main/catalog.h"
#include "main/selection.h"
#include "maker.h"
#include "measure.h"
#include "measure_cache.h"
#include "platform/confined_dir.h"
#include "platform/disk.h"
#include "platform/path.h"
#include "platform/process.h"
#include "source_check.h"
#include "transfer/client.h"

namespace quillmere {
namespace {

// The prefix of the messages written to standard error.
constexpr char kProgram[] = "quillmere-catalog-maker: ";

// main prints this text whole for --help, but after a usage error it shows just the part before
// the first blank line. The two usage lines must therefore stay at the top, with no blank line
// between them.
constexpr char kHelp[] =
    R"(usage: quillmere-catalog-maker --source FILE --catalog OUT [--plan OUT --groups ID,ID,...] [options]
       quillmere-catalog-maker --from CATALOG --plan OUT --groups ID,ID,...

Checks the source description FILE (the catalog's format without "bytes" and "count"; a
file's "size" and "sha256" are optional values the measure must confirm; see
tools/catalog-maker/example-source.json) before any request, asks every address for its first
byte, then measures every file's exact size and SHA-256 at its publisher, keeping none of the
bytes, and writes the catalog that the program embeds (cmake -DQUILLMERE_CATALOG=OUT).

  --source FILE       the source description
  --catalog OUT       the catalog to write; replaced only when everything succeeded
  --plan OUT          also write a plan file (ship it beside the program as quillmere-plan.json)
  --groups ID,ID,...  the collections that the plan file names
  --from CATALOG      write only a plan file, for an existing catalog (no --source, no request)
  --jobs N            files measured at once, 1 to 64 (default 4)
  --cache FILE        the measure cache (default OUT.cache.jsonl): a rerun after an interruption
                      or an edit measures only what is new or changed at its publisher, and a
                      file measured in part goes on from its last checkpoint
  --checkpoint MIB    save a file's digest state in the cache every MIB mebibytes (default 4096)
                      and when the run is interrupted; a rerun asks only for the rest
  --local DIR         hash DIR/<path> of every file instead of downloading it (a local copy of the
                      published tree); makes no request, so mirrors are not checked
  --check             check the source description, --groups and the output folders; no request
  --no-precheck       skip asking every address for its first byte (and comparing the mirrors'
                      sizes) before measuring
  --check-mirrors     digest every mirror in full (default: each mirror must serve the same size
                      and last byte, asked with a one-byte range request)
  --via FROM=TO       fetch addresses that begin with FROM from TO instead (a staging copy); the
                      catalog keeps the published addresses
  --help              this text

Each file is tried as the program fetches it: its url, then its mirrors, at most six attempts
with growing waits; a file that changes while it is read is measured again. Every 5 seconds a
progress line shows the files in flight and, once every size is known, the share done and the
time left. Server certificates are checked as the program checks them; SSL_CERT_FILE
names another trust store (a private certificate authority). Exit status 0 on success, 1 on any
failure, 2 on a usage error.
)";

// An empty string means that the option was not given, and the checks at the end of parseArgs and
// the choice of mode in main rest on that. A non-empty from selects planOnly; otherwise make runs.
struct Args {
  std::string source, catalog, plan, from, cache, local;
  std::vector<std::string> groups;
  // Pairs of FROM and TO in command-line order. The first matching prefix wins in make, so a
  // longer, more exact prefix has to come before a shorter one that also matches.
  std::vector<std::pair<std::string, std::string>> via;
  int jobs = 4;
  int64_t checkpointMiB = 4096;
  bool check = false, checkMirrors = false, help = false, noPrecheck = false;
};

// The usage error's text, or empty.
std::string parseArgs(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    // These flags take no value, so they are handled before the test for a following argument;
    // otherwise --check as the last word would be refused.
    if (flag == "--check-mirrors" || flag == "--check" || flag == "--help" || flag == "-h" ||
        flag == "--no-precheck") {
      (flag == "--check-mirrors" ? a.checkMirrors
       : flag == "--check"       ? a.check
       : flag == "--no-precheck" ? a.noPrecheck
                                 : a.help) = true;
      continue;
    }
    if (i + 1 >= argc) return flag + " needs a value";
    std::string value = argv[++i];
    if (flag == "--source") {
      a.source = value;
    } else if (flag == "--catalog") {
      a.catalog = value;
    } else if (flag == "--plan") {
      a.plan = value;
    } else if (flag == "--from") {
      a.from = value;
    } else if (flag == "--cache") {
      a.cache = value;
    } else if (flag == "--local") {
      a.local = value;
    } else if (flag == "--groups") {
      // A repeated --groups replaces the earlier list, whereas repeated --via options add up.
      a.groups = split(value, ',');
    } else if (flag == "--jobs") {
      char* end = nullptr;
      // strtol stops at the first character it cannot use, so "8x" leaves end at the x and is
      // refused. A number too large for long comes back as the largest long and fails the upper
      // bound.
      long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 1 || n > 64)
        return "--jobs takes a number from 1 to 64";
      a.jobs = static_cast<int>(n);
    } else if (flag == "--checkpoint") {
      char* end = nullptr;
      long long n = std::strtoll(value.c_str(), &end, 10);
      // The upper bound of 2^30 mebibytes keeps the later shift to bytes in range: 2^30 << 20 is
      // 2^50, which fits in int64_t.
      if (value.empty() || *end != '\0' || n < 1 || n > (int64_t{1} << 30))
        return "--checkpoint takes a number of mebibytes from 1 to 1073741824";
      a.checkpointMiB = n;
    } else if (flag == "--via" && value.find('=') != std::string::npos) {
      // The split is at the first '=', so TO may contain more of them but FROM cannot: "a=b=c"
      // gives FROM "a" and TO "b=c".
      a.via.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    } else {
      return "unknown option " + flag;
    }
  }
  // Returning before the checks on required options lets --help stand alone.
  if (a.help) return {};
  if (!a.from.empty()) {
    if (!a.source.empty() || !a.catalog.empty())
      return "--from makes only a plan file; leave out --source and --catalog";
    if (a.plan.empty() || a.groups.empty()) return "--from needs --plan and --groups";
    return {};
  }
  if (a.source.empty() || a.catalog.empty()) return "--source and --catalog are required";
  // The comparison is true when exactly one of the two was given; both or neither is fine.
  if (a.plan.empty() != a.groups.empty()) return "--plan and --groups go together";
  // The default is derived from the catalog's name, so a rerun with the same --catalog finds the
  // same cache: out.json gives out.json.cache.jsonl.
  if (a.cache.empty()) a.cache = a.catalog + ".cache.jsonl";
  return {};
}

Error cannotRead(const std::string& path) { return errorf("cannot read %s", path); }
// This is text rather than an Error because unwritable adds it to make's list of problems, while
// writeReplacing wraps it in an Error.
std::string cannotWrite(const std::string& path) { return format("cannot write %s", path); }

// Binary mode keeps the bytes as they are on disk. An empty file yields an empty string and not an
// error: copying nothing sets the fail bit of ss, while only the bad bit of in is tested.
Result<std::string> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return cannotRead(path);
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return cannotRead(path);
  return ss.str();
}

// Writes beside the target and renames over it, so a reader never sees half a file.
Error writeReplacing(const std::string& path, const std::string& bytes) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Without the flush, bytes could still sit in the stream's buffer when the state is tested,
    // and a write that fails at close would go unnoticed. The block then closes the file before
    // the rename.
    out.flush();
    if (!out) return Error::msg(cannotWrite(temp));
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return errorf("cannot rename %s to %s: %s", temp, path, ec.message());
  return {};
}

// Whether a file can be written at path, found before anything is measured: the temporary
// name that writeReplacing uses is made and removed again.
std::string unwritable(const std::string& path) {
  std::string temp = path + ".tmp";
  {
    std::ofstream probe(temp, std::ios::binary | std::ios::app);
    if (!probe) return cannotWrite(temp);
  }
  std::error_code ec;
  // A failed removal is ignored, since writeReplacing truncates whatever it finds under this name.
  std::filesystem::remove(temp, ec);
  return {};
}

// Two runs on one measure cache would measure the same files twice and interleave their lines;
// the second is refused while the first holds CACHE.lock (an advisory lock, which ends with the
// process however it ends).
Result<OpenFile> lockCache(const std::string& cache) {
  // The path is made absolute first because a bare name such as c.jsonl has an empty parent_path,
  // which would leave no folder to open.
  Result<std::string> path = absolutePath(cache + ".lock");
  if (!path.ok()) return path.error();
  std::filesystem::path p(*path);
  Result<ConfinedDir> dir = ConfinedDir::open(p.parent_path().string());
  if (!dir.ok()) return dir.error();
  Result<OpenFile> file = dir->openFile(p.filename().string(), OpenMode::kReadWriteCreateAppend);
  if (!file.ok()) return file.error();
  if (lock(*file)) {
    return errorf(
        "cannot lock %s: another run of the maker uses the measure cache %s (wait for it, or give "
        "another --cache), or the file system has no locks",
        *path, cache);
  }
  // The lock belongs to the returned open file, so the caller has to keep that file for as long as
  // it uses the cache.
  return file;
}

// The plan is decoded against the catalog before it is written, so a plan that decodePlan refuses
// does not replace the file at path.
Error writePlan(const Catalog& catalog, const std::string& path,
                const std::vector<std::string>& groups) {
  std::string plan = planJson(catalog.Hash, groups);
  Result<Selection> selection = decodePlan(catalog, plan);
  if (!selection.ok()) return errorf("the plan fails the program's checks (%w)", selection.error());
  return writeReplacing(path, plan);
}

Error planOnly(const Args& a) {
  Result<std::string> text = readAll(a.from);
  if (!text.ok()) return text.error();
  Result<Catalog> catalog = decodeCatalog(*text);
  if (!catalog.ok()) {
    // The text is examined a second time for a reason to report; where explainCatalog finds none,
    // the error of decodeCatalog is used.
    Error why = explainCatalog(*text);
    return errorf("%s: %v", a.from, why ? why : catalog.error());
  }
  if (Error e = writePlan(*catalog, a.plan, a.groups)) return e;
  writeOut(format("plan for %d collections of catalog SHA-256 %s\n",
                  static_cast<int64_t>(a.groups.size()), catalog->Hash));
  return {};
}

// The order matters: the description and the output paths are checked first, then the cache is
// locked, the files are measured, and the resulting JSON is decoded again before the catalog is
// replaced. A failure up to that point leaves an existing catalog as it was.
Error make(const Args& a) {
  Result<std::string> text = readAll(a.source);
  if (!text.ok()) return text.error();
  // The description's expected sizes and digests. measureCatalog matches them to files by
  // position, counting through the groups and their files in order, so the catalog must not be
  // reordered between reading and measuring.
  std::vector<Expected> pinned;
  Result<Catalog> source = readSourceText(*text, &pinned);
  if (!source.ok()) return errorf("%s: %v", a.source, source.error());
  Catalog catalog = std::move(*source);
  std::vector<std::string> problems =
      checkSource(catalog, a.plan.empty() ? std::vector<std::string>{} : a.groups);
  for (const std::string* out : {&a.catalog, &a.plan, &a.cache}) {
    // The plan path may be empty, and --check opens no cache, so neither is probed in those cases.
    if (out->empty() || (out == &a.cache && a.check)) continue;
    if (std::string why = unwritable(*out); !why.empty()) problems.push_back(why);
  }
  if (!a.local.empty() && !isDirectory(a.local))
    problems.push_back(format("--local %s is not a folder", a.local));
  // Problems are collected and printed together, so one run shows them all; the error returned
  // afterwards is just a closing summary.
  for (const std::string& p : problems) writeErr(kProgram + a.source + ": " + p + "\n");
  if (problems.size() == 1) return Error::msg("nothing was measured");
  if (!problems.empty())
    return errorf("%d problems; nothing was measured", static_cast<int64_t>(problems.size()));
  int64_t files = 0;
  for (const Group& g : catalog.Groups) files += static_cast<int64_t>(g.Files.size());
  // This return comes before the lock, the cache and the client, which is why --check makes no
  // request and leaves no lock file.
  if (a.check) {
    writeOut(format("%s: %d collections, %d files; ready to measure\n", a.source,
                    static_cast<int64_t>(catalog.Groups.size()), files));
    return {};
  }

  // The lock is taken before the cache is opened and stays in this local until make returns, so it
  // covers the whole measuring run.
  Result<OpenFile> held = lockCache(a.cache);
  if (!held.ok()) return held.error();
  Result<std::unique_ptr<MeasureCache>> cache = MeasureCache::open(a.cache);
  if (!cache.ok()) return cache.error();
  // Measuring threads add to this counter and the progress reporter reads it for the transfer
  // rate. It is passed on by pointer and by reference, so it must outlive measureCatalog.
  std::atomic<int64_t> received{0};
  MeasureOptions options;
  options.jobs = a.jobs;
  options.fullMirrors = a.checkMirrors;
  // With --local alone both the mirror check and the precheck are off, so no request is made.
  // Adding --check-mirrors turns on the mirror check in its full form, which goes through measure
  // and not probe.
  options.checkMirrors = a.local.empty() || a.checkMirrors;
  options.local = !a.local.empty();
  options.precheck = a.local.empty() && !a.noPrecheck;
  // Mebibytes become bytes here: the default 4096 << 20 is 4294967296.
  options.checkpointEvery = a.checkpointMiB << 20;
  options.expected = std::move(pinned);
  // A borrowed pointer; the cache stays owned by the local above.
  options.cache = cache->get();
  options.received = &received;
  // An error that this predicate accepts is not retried. It cancels the whole run and is reported
  // ahead of other failures, as other addresses would meet it too.
  options.ends = isUntrusted;
  options.note = [](const std::string& line) { writeErr(line + "\n"); };
  options.progress = [](const std::string& line) { writeErr(line + "\n"); };
  // A local tree holds the primaries' bytes only; the network is needed without one, and
  // with one only to digest the mirrors (--check-mirrors).
  std::unique_ptr<Client> client;
  if (a.local.empty() || a.checkMirrors) {
    Result<std::unique_ptr<Client>> made = makeClient();
    if (!made.ok()) return made.error();
    client = std::move(*made);
  }
  ConfinedDir tree;
  std::unordered_map<std::string, std::string> localPath;  // address -> catalog path
  if (!a.local.empty()) {
    Result<std::string> dir = absolutePath(a.local);
    if (!dir.ok()) return dir.error();
    Result<ConfinedDir> opened = ConfinedDir::open(*dir);
    if (!opened.ok()) return opened.error();
    tree = std::move(*opened);
    for (const Group& g : catalog.Groups) {
      for (const File& f : g.Files) localPath[f.URL] = f.Path;
    }
  }
  // Just the address requested is changed: with a/ mapped to b/, a/x is fetched as b/x. Cache
  // keys, messages and the catalog keep the published address, so a cache filled through a staging
  // copy also serves a later run without --via.
  auto mapped = [&](const std::string& url) {
    for (const auto& [from, to] : a.via) {
      if (url.compare(0, from.size(), from) == 0) return to + url.substr(from.size());
    }
    return url;
  };
  Publishers publishers;
  // Several measuring threads call this at once, so localPath, a.via and the client pointer must
  // not change while measureCatalog runs. An address found in localPath is read from the tree; the
  // rest need client, which is null with --local unless --check-mirrors was given.
  publishers.measure = [&](const Context& ctx, const std::string& url, const Measured* cached,
                           PartialMeasure& partial) {
    auto local = localPath.find(url);
    if (local != localPath.end())
      return measureLocal(ctx, tree, local->second, cached, partial, received);
    return measureUrl(ctx, *client, mapped(url), cached, partial, received);
  };
  publishers.probe = [&](const Context& ctx, const std::string& url, int64_t at) {
    return probeUrl(ctx, *client, mapped(url), at);
  };

  Context root;
  Error measured;
  {
    // The watch is confined to this block, so it is gone before the catalog and the plan are
    // written.
    InterruptWatch watch(root);
    // On success this has filled in the sizes, digests and group totals of catalog itself, which
    // catalogJson then writes out.
    measured = measureCatalog(root, catalog, publishers, options);
  }
  if (measured) {
    if (isCanceled(measured)) {
      return errorf(
          "interrupted; what was measured is kept in %s. Run the same command again to go on",
          a.cache);
    }
    return measured;
  }

  std::string json = catalogJson(catalog);
  // Decoding the exact text about to be written proves that the loader accepts it, and also yields
  // the Hash that the plan and the summary line name.
  Result<Catalog> checked = decodeCatalog(json);
  if (!checked.ok()) {
    Error why = explainCatalog(json);
    return errorf("the catalog fails the program's checks (%v)", why ? why : checked.error());
  }
  if (Error e = writeReplacing(a.catalog, json)) return e;
  if (!a.plan.empty()) {
    if (Error e = writePlan(*checked, a.plan, a.groups)) return e;
  }
  int64_t bytes = 0;
  for (const Group& g : checked->Groups) bytes += g.Bytes;
  writeOut(format("%d collections, %d files, %d bytes; catalog SHA-256 %s\n",
                  static_cast<int64_t>(checked->Groups.size()), files, bytes, checked->Hash));
  return {};
}

}  // namespace
}  // namespace quillmere

int main(int argc, char** argv) {
  using namespace quillmere;
  Args args;
  std::string usage = parseArgs(argc, argv, args);
  // help is tested before the usage text, so an error found after --help still prints the help and
  // exits with 0. An error found before --help ends the parse early, so that flag is not seen and
  // the status is 2.
  if (args.help) {
    writeOut(kHelp);
    return 0;
  }
  if (!usage.empty()) {
    // The cut keeps one of the two newlines at the first blank line, so the usage lines end
    // properly before the closing hint.
    writeErr(kProgram + usage + "\n" +
             std::string(kHelp).substr(0, std::string(kHelp).find("\n\n") + 1) +
             "Run with --help for the options.\n");
    return 2;
  }
  if (Error e = args.from.empty() ? make(args) : planOnly(args)) {
    writeErr(kProgram + e.text() + "\n");
    return 1;
  }
  return 0;
}
