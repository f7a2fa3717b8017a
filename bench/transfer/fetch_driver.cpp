// Fetches the files of a list into <destination>/Library with the program's own fetch run.
// Usage: bench_transfer_fetch <destination> <jobs> <list>, each list line "<path> <size>
// <sha256> <url>". The output is the run's own. An optional fourth argument sets the largest body
// sent over the connection that all workers share (bench/distant/run.sh --limit).

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/console.h"
#include "base/context.h"
#include "base/records.h"
#include "transfer/fetch.h"

int main(int argc, char** argv) {
  using namespace quillmere;
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <destination> <jobs> <list> [shared body limit]\n", argv[0]);
    return 2;
  }
  Group g;
  g.ID = "bench";
  g.Title = "Benchmark files";
  g.Sources = {Source{"Local nginx", "https://127.0.0.1", "test data", ""}};
  // Sized before it is filled, as the catalog loader sizes each collection's files: growing
  // by doubling would add a passing peak that the program does not have.
  std::ifstream in(argv[3]);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  g.Files.reserve(lines);
  in.clear();
  in.seekg(0);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    File f;
    fields >> f.Path >> f.Size >> f.SHA >> f.URL;
    if (f.Path.empty()) continue;
    g.Bytes += f.Size;
    g.Files.push_back(f);
  }
  // The catalog and a selection that refers to its records, as the program holds them, so the
  // peak memory stands for the program's.
  Catalog catalog;
  catalog.Edition = "benchmark";
  catalog.Hash = std::string(64, '0');
  catalog.Groups.push_back(std::move(g));
  const Group& held = catalog.Groups.front();
  Selection selection;
  selection.add(held);
  Policy policy;
  if (argc == 5) policy.sharedBodyLimit = std::stoll(argv[4]);
  Error e = fetch(Context(), catalog, argv[1], std::stoi(argv[2]), selection, policy);
  if (e) {
    writeErr("\nQuillmere: " + e.text() + "\n");
    return 1;
  }
  return 0;
}
