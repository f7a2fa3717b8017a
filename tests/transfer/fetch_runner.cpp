// A small program around the fetch run, for tests that interrupt or kill a real process:
// fetch_runner <destination> <jobs> <list>, each list line "<path> <size> <sha256> <url>".
// Like the program, an interrupt cancels the run, and a returned error is printed as
// "\nQuillmere: <message>\n" on standard error with exit status 1.

#include <fstream>
#include <sstream>
#include <string>

#include "base/console.h"
#include "base/context.h"
#include "platform/process.h"
#include "transfer/fetch.h"

int main(int argc, char** argv) {
  using namespace quillmere;
  if (argc != 4) return 2;
  Group g;
  g.ID = "col";
  g.Title = "Test collection";
  g.Sources = {Source{"Publisher", "https://example.org", "CC0", "1"}};
  std::ifstream in(argv[3]);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    File f;
    fields >> f.Path >> f.Size >> f.SHA >> f.URL;
    g.Bytes += f.Size;
    g.Files.push_back(f);
  }
  Catalog catalog;
  catalog.Edition = "test edition";
  catalog.Hash = std::string(64, 'a');
  catalog.Groups = {g};
  Selection selection{{g}, g.Files, g.Bytes};
  Context root;
  Error e;
  {
    InterruptWatch watch(root);
    e = fetch(root, catalog, argv[1], std::stoi(argv[2]), selection);
  }
  if (e) {
    writeErr("\nQuillmere: " + e.text() + "\n");
    return 1;
  }
  return 0;
}
