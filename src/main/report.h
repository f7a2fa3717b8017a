#pragma once
// The plan report and the typed confirmation of plan, fetch and verify.

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/records.h"
#include "base/result.h"
#include "library/preflight.h"

namespace quillmere {

class LineReader;

struct PlanRequest {
  std::string command;  // "plan", "fetch" or "verify"
  const Catalog* catalog = nullptr;
  std::string destination;  // absolute, an existing directory
  std::string programFolder;
  std::string plan;
  std::string profile;
  std::string only;
  bool yes = false;
  LineReader* reader = nullptr;
  // What the report hands over to: the pre-flight check, the verify command and the fetch run.
  std::function<Result<Space>(const Selection&)> preflight;
  std::function<Error(const Selection&)> verify;
  std::function<Error(const Selection&)> fetch;
};

inline constexpr size_t kCollectionLines = 10;  // above this the report sums by section

// Resolves the selection, prints the report to standard output and goes on to verify, the
// pre-flight check and margin, and the confirmation and fetch run. Its result is the
// command's: success for plan, a cancelled confirmation, or the hand-over's result.
Error planCommand(const PlanRequest& request);

}  // namespace quillmere
