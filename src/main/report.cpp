/*
 * Carries out the commands that work on a selection of collections: it chooses them, prints the
 * plan, then verifies, stops or fetches. The work itself is done by the request's verify,
 * preflight and fetch callbacks. The order matters: space is checked before the prompt, and fetch
 * is reached after the margin holds and the user has agreed.
 */
#include "main/report.h"

#include <algorithm>
#include <map>

#include "base/console.h"
#include "base/format.h"
#include "base/saturate.h"
#include "base/text.h"
#include "library/library.h"
#include "main/selection.h"
#include "platform/path.h"

namespace quillmere {

namespace {

constexpr char kPlanFileName[] = "quillmere-plan.json";

// The first source given wins: profile, then the list of IDs, then the plan file. An explicit plan
// path replaces the default one beside the program.
Result<Selection> choose(const PlanRequest& r) {
  if (!r.profile.empty()) return selectGroups(*r.catalog, r.profile, {});
  if (!r.only.empty()) return selectGroups(*r.catalog, "", split(r.only, ','));
  std::string path = r.plan.empty() ? joinPath(r.programFolder, kPlanFileName) : r.plan;
  Result<Selection> s = readPlan(*r.catalog, path);
  // Other failures, such as a plan that cannot be used, keep readPlan's own error.
  if (!s.ok() && isNotFound(s.error())) {
    return Error::msg(
        "no quillmere-plan.json next to the program. Extract the whole ZIP or run quillmere plan "
        "--profile trial");
  }
  return s;
}

// One line of the plan's body: a size right-aligned in its column, then what it is of.
std::string sizeLine(int64_t bytes, std::string_view what) {
  return format("  %12s  %s\n", human(bytes), what);
}

// Lists each collection while they are few or the command is "plan"; a longer selection is summed
// by section to keep the output short.
std::string body(const PlanRequest& r, const Selection& s) {
  std::string out;
  if (s.Groups.size() <= kCollectionLines || r.command == "plan") {
    for (const Group& g : s.Groups) out += sizeLine(g.Bytes, g.Title);
    return out;
  }
  std::map<std::string, int64_t> sums;
  for (const Group& g : s.Groups) sums[g.Section] = saturatingAdd(sums[g.Section], g.Bytes);
  // Ascending byte order of the section keys (map order is that order).
  for (const auto& [section, bytes] : sums) out += sizeLine(bytes, section);
  return out;
}

}  // namespace

Error planCommand(const PlanRequest& r) {
  Result<Selection> chosen = choose(r);
  if (!chosen.ok()) return chosen.error();
  const Selection& s = *chosen;

  writeOut(format("\nQUILLMERE   /   %s\n\n", r.catalog->Edition) + body(r, s) +
           format("\n  %d collections   %d files   %s (%d bytes)\n  Destination   %s\n",
                  s.Groups.size(), s.Files.size(), human(s.Bytes), s.Bytes,
                  joinPath(r.destination, kLibraryFolder)));
  // Verifying returns before the space check and the prompt, which matter to a transfer.
  if (r.command == "verify") return r.verify(s);

  Result<Space> space = r.preflight(s);
  if (!space.ok()) return space.error();
  writeOut(format("  Remaining     %s minimum\n  Free space    %s\n\n", human(space->remaining),
                  human(space->free)));
  if (!leavesMargin(*space)) {
    return errorf(
        "leave at least %s free after transfer. Choose fewer collections or a different drive",
        human(kSpaceMargin));
  }
  if (r.command == "plan") {
    writeOut("No files written. Use fetch to begin.\n");
    return {};
  }
  writeOut(
      "Transfers go to publishers and their mirrors. Review their terms before use.\n"
      "No software will run automatically. Press Ctrl+C to pause and rerun to resume.\n");
  if (!r.yes) {
    writeOut("\nType DOWNLOAD to start, or Enter to cancel > ");
    Result<std::string> line = r.reader->readLine();
    // The word must match in capitals, though spaces around it are ignored. A failed read, such as
    // end of input, cancels as well, and cancelling returns no error.
    if (!line.ok() || trimSpace(*line) != "DOWNLOAD") {
      writeOut("Cancelled. No files written.\n");
      return {};
    }
  }
  return r.fetch(s);
}

}  // namespace quillmere
