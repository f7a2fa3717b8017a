/*
 * Builds invented groups from loop counters alone, so equal arguments give equal records; the
 * outer loop fixes each group's file count and the inner loop adds the files and sums their sizes.
 */
#include "guide/synthetic_catalog.h"

#include <cstdio>
#include <string>

#include "base/hexsum.h"

namespace quillmere::test {

HeldSelection syntheticSelection(int groups, int files, int largest) {
  static const char* const kSections[] = {"models", "tools",    "reference",
                                          "papers", "learning", "weights"};
  HeldSelection s;
  int remaining = files - largest;
  for (int gi = 0; gi < groups; ++gi) {
    // Dividing what is left by the groups left spreads the rounding. For 111, 8736 and 2049, 6687
    // files remain for 110 groups: the first 23 get 60 and the other 87 get 61, with none lost.
    int count = gi == 0 ? largest : remaining / (groups - gi);
    if (gi > 0) remaining -= count;
    char id[32];
    std::snprintf(id, sizeof id, "collection-%03d", gi);
    Group g;
    g.ID = id;
    g.Title = "Collection " + std::to_string(gi) + " \xc2\xb7 synthetic";
    g.Note = "A made-up collection number " + std::to_string(gi) + " for measuring the guide.";
    g.Use = "Open the files with the tool that suits their format.";
    g.Tier = 1 + gi % 3;
    g.Section = kSections[gi % 6];
    g.Sources = {
        {"example-org/dataset-" + std::to_string(gi),
         "https://huggingface.co/datasets/example-org/dataset-" + std::to_string(gi) + "/tree/main",
         "CC-BY-4.0, with attribution to the \"Example\" authors as the card asks",
         hexsum(id).substr(0, 40)},
        {"example-org/tools", "https://github.com/example-org/tools",
         "Apache-2.0, keeping the NOTICE file beside the code", ""}};
    for (int fi = 0; fi < count; ++fi) {
      char path[96];
      std::snprintf(path, sizeof path, "%s/data/train/english/web-crawl/part-%05d-of-%05d.parquet",
                    id, fi, count);
      File f;
      f.Path = path;
      // The LL suffix keeps the product in 64 bits; with a 32-bit int it would overflow from the
      // 2148th file on.
      f.Size = 1000003LL * (fi + 1) + gi;
      f.SHA = hexsum(f.Path);
      // The version is that of the first source, and substr drops the id and its slash from the
      // path.
      f.URL = "https://huggingface.co/datasets/example-org/dataset-" + std::to_string(gi) +
              "/resolve/" + g.Sources[0].Version + "/" + f.Path.substr(g.ID.size() + 1);
      f.Source = fi % 2;
      if (fi % 12 == 0) {
        f.Name = "Training shard " + std::to_string(fi);
        f.Mirrors = {"https://mirror.example.net/" + f.Path};
      }
      g.Bytes += f.Size;
      g.Files.push_back(f);
    }
    s.add(std::move(g));
  }
  return s;
}

}  // namespace quillmere::test
