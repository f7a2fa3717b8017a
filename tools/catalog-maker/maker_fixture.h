#pragma once
// What the catalog maker's tests share: the committed demo catalog, a run of the built maker
// program, and a source description that may be measured.

#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "support/publisher.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmere::test {

inline std::string demoCatalogBytes() {
  return test::readFile(test::sourceRoot() + "/catalog/demo.json");
}
inline test::ProgramResult runMaker(std::vector<std::string> args) {
  test::ProgramRun run;
  run.program = test::buildRoot() + "/tools/catalog-maker/quillmere-catalog-maker";
  run.args = std::move(args);
  return test::runProgram(run);
}

// A description that may be measured: one trial collection with a mirror, on the publisher p.
inline std::string goodSource(const test::Publisher& p) {
  return format(
      R"({"edition": "e", "groups": [{"id": "notes", "title": "Notes", "tier": 1, "section": "reference",
      "trial": true, "sources": [{"name": "s"}], "files": [
      {"path": "notes/a b.txt", "url": "%s", "mirrors": ["%s"], "source": 0},
      {"path": "notes/c.txt", "url": "%s", "source": 0}]}]})",
      p.url("/notes/a%20b.txt"), p.url("/m/notes/a%20b.txt"), p.url("/notes/c.txt"));
}

}  // namespace quillmere::test
