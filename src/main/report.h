#pragma once
// The plan report and the typed confirmation of plan, fetch and verify.

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace quillmere {

class LineReader;
struct Catalog;

struct PlanRequest {
  const Context* root;
  std::string command;  // "plan", "fetch" or "verify"
  const Catalog* catalog;
  std::string destination;  // absolute, an existing directory
  std::string programFolder;
  std::string plan;
  std::string profile;
  std::string only;
  int64_t jobs = 2;
  bool yes = false;
  LineReader* reader;
};

// Resolves the selection, prints the report and goes on to verify, the pre-flight check and
// the confirmation and fetch run. Its result is the result of the command.
Error planCommand(const PlanRequest& request);

}  // namespace quillmere
