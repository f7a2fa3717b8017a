/*
 * Settles each command as early as it can. Help and unknown commands end before the catalog is
 * loaded, and version and list need the catalog but no options. The rest share one path through
 * option parsing, range checks and the destination folder. There the paper commands branch off
 * with the joined words, while plan, fetch and verify are packed into one PlanRequest whose three
 * functions carry this call's context, catalog and folder.
 */
#include "main/run.h"

#include "base/console.h"
#include "base/format.h"
#include "base/text.h"
#include "base/version.h"
#include "library/preflight.h"
#include "library/verify.h"
#include "main/catalog.h"
#include "main/options.h"
#include "main/report.h"
#include "papers/papers.h"
#include "platform/path.h"
#include "platform/process.h"
#include "transfer/fetch.h"

namespace quillmere {

namespace {

bool isOneOf(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (s == n) return true;
  }
  return false;
}

}  // namespace

Error run(const Context& root, const std::vector<std::string>& args, LineReader& reader) {
  // Without arguments the command is fetch and rest stays empty, because begin() + 1 would pass
  // the end of an empty vector. With {"plan", "--only", "x"} the command is plan and rest is
  // {"--only", "x"}. The first argument is taken as the command even when it is an option.
  std::string command = args.empty() ? "fetch" : args[0];
  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());

  if (isOneOf(command, {"-h", "help", "--help"})) {
    help();
    return {};
  }
  if (!isOneOf(command, {"list", "version", "plan", "fetch", "verify", "papers", "text", "pdf"})) {
    return errorf("unknown command %q. Run quillmere help", command);
  }

  // A catalog that fails to load ends version and list too, since both print from it.
  Result<Catalog> loaded = loadCatalog();
  if (!loaded.ok()) return loaded.error();
  // The catalog lives until the process exits and is never freed: exiting then costs no walk
  // over its thousands of records. The static pointer keeps it reachable.
  static const Catalog* held = nullptr;
  held = new Catalog(std::move(loaded).value());
  const Catalog& catalog = *held;

  if (command == "version") {
    writeOut(format("Quillmere %s \u2022 edition %s \u2022 %s/%s\nCatalog SHA-256 %s\n",
                    kProgramVersion, catalog.Edition, osName(), archName(), catalog.Hash));
    return {};
  }
  if (command == "list") {
    std::string out;
    for (const Group& g : catalog.Groups)
      out += format("%-20s %12s  %s\n", g.ID, human(g.Bytes), g.Title);
    writeOut(out);
    return {};
  }

  Result<std::string> folder = programFolder();
  if (!folder.ok()) return folder.error();
  // The program's folder goes in first and stays the destination unless parseOptions replaces it.
  Options opts;
  opts.dir = *folder;
  Result<Parsed> parsed = parseOptions(rest, opts);
  if (!parsed.ok()) return parsed.error();
  if (parsed->help) return {};

  // Both ranges are checked for every command that takes options, even one that uses neither
  // number.
  if (opts.jobs < 1 || opts.jobs > 6 || opts.limit < 1 || opts.limit > 200) {
    return Error::msg("use 1\u20136 jobs and 1\u2013200 search results");
  }
  if (opts.dir.empty()) return Error::msg("choose an existing destination folder");
  Result<std::string> destination = absolutePath(opts.dir);
  if (!destination.ok()) return destination.error();
  if (!isDirectory(*destination))
    return errorf("destination must already exist. Check the mount at %s", *destination);

  if (isOneOf(command, {"papers", "text", "pdf"})) {
    if (!opts.profile.empty() || !opts.only.empty() || !opts.plan.empty() || opts.yes) {
      return Error::msg("paper commands read the local library directly");
    }
    std::string words;
    // {"dark", "matter"} becomes "dark matter". An argument of spaces alone trims to nothing,
    // which paperCommand refuses.
    for (const std::string& w : parsed->rest) words += (words.empty() ? "" : " ") + w;
    return paperCommand(root, catalog, *destination, command, std::string(trimSpace(words)),
                        opts.abstract, opts.limit);
  }
  if (!parsed->rest.empty()) return Error::msg("unexpected argument. Run quillmere help");
  // Each test counts as 0 or 1, so --profile with --only gives 2 and is refused. A sum of 0 passes
  // and is left to planCommand.
  int given = !opts.profile.empty() + !opts.only.empty() + !opts.plan.empty();
  if (given > 1) return Error::msg("choose one of --profile, --only or --plan");

  PlanRequest request;
  request.command = command;
  request.catalog = &catalog;
  request.destination = *destination;
  request.programFolder = *folder;
  request.plan = opts.plan;
  request.profile = opts.profile;
  request.only = opts.only;
  request.yes = opts.yes;
  request.reader = &reader;
  // The three functions hold references to locals of this call, so request must not be kept after
  // run returns.
  request.preflight = [&](const Selection& s) { return preflight(*destination, s); };
  request.verify = [&](const Selection& s) { return verifyLocal(root, *destination, s); };
  request.fetch = [&](const Selection& s) {
    // The range check above holds jobs to 1–6, so the narrowing to int loses nothing.
    return fetch(root, catalog, *destination, static_cast<int>(opts.jobs), s);
  };
  return planCommand(request);
}

}  // namespace quillmere
