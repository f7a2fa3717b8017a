// Renders the start pages the browser test opens: guide_page_fixture <folder>
//   main.html   four collections: a model with awkward file names, one with markup in its
//               texts, a 130-file atlas and a paper collection
//   pdf.html    only "paper-pdf"
//   plain.html  only the atlas, which names none of the instruction blocks' collections
//   bench.html  111 synthetic collections with 8,736 files, the first holding 2,049

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "base/hexsum.h"
#include "guide/page.h"
#include "guide/synthetic_catalog.h"
#include "support/held_selection.h"

namespace quillmere {
namespace {

// The digest is taken from the path, not from any contents, so it is repeatable and differs from
// path to path. source indexes the two sources makeGroup adds, so it is 0 or 1.
File makeFile(const std::string& path, int64_t size, int64_t source, std::string name = "") {
  return {path, size, hexsum(path), "https://example.org/" + path, {}, source, std::move(name)};
}

Group makeGroup(std::string id, std::string title, std::string note, std::string section,
                std::vector<File> files) {
  Group g;
  g.ID = std::move(id);
  g.Title = std::move(title);
  g.Note = std::move(note);
  g.Use = "Use of " + g.ID + ".";
  g.Section = std::move(section);
  g.Files = std::move(files);
  for (const File& f : g.Files) g.Bytes += f.Size;
  g.Sources = {{"Publisher", "https://example.org/", "Apache-2.0", "1"},
               {"Other", "https://example.org/other", "CC-BY-4.0 <i>terms</i>", ""}};
  return g;
}

test::HeldSelection select(std::vector<Group> groups) {
  return test::HeldSelection(std::move(groups));
}

Group atlas() {
  std::vector<File> files;
  for (int i = 0; i < 129; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "atlas/maps/map-%03d.zim", i);
    files.push_back(makeFile(path, 1234567, 0));
  }
  files.push_back(makeFile("atlas/charts/coast.pdf", 5000000, 1, "Lighthouse chart"));
  return makeGroup("atlas", "World atlas", "Maps of every country.", "reference", files);
}

Group paperPdf() {
  // The sizes lie far apart, 1.5 PB and 999 bytes, so the page has to format both a very large and
  // a sub-kilobyte number.
  return makeGroup("paper-pdf", "Paper PDFs", "The latest PDF of each paper.", "papers",
                   {makeFile("paper-pdf/shard-0.parquet", 1500000000000000, 0),
                    makeFile("paper-pdf/shard-1.parquet", 999, 0)});
}

// The list names are fixed, and the lists themselves are not written; only the page goes into
// folder, which must already exist. Returns false when rendering or writing fails.
bool writePage(const std::string& folder, const std::string& name, const Catalog& catalog,
               const Selection& selection) {
  Result<std::string> page =
      renderGuidePage(catalog, selection, "files-0123456789ab.csv", "SHA256-0123456789ab.txt");
  if (!page.ok()) {
    std::cerr << name << ": " << page.error().text() << "\n";
    return false;
  }
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out << *page;
  // Flushing first brings a buffered write error into the stream state; a failed open shows here
  // as well.
  return static_cast<bool>(out.flush());
}

}  // namespace
}  // namespace quillmere

int main(int argc, char** argv) {
  using namespace quillmere;
  if (argc != 2) {
    std::cerr << "usage: guide_page_fixture <folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  Catalog catalog;
  catalog.Edition = "demo-1 <i>x</i>";

  // The last file name holds #, ? and %, which start a fragment, a query or an escape in a URL
  // unless they are encoded.
  Group first = makeGroup(
      "first", "Tiny model", "A small local model for trying things.", "models",
      {makeFile("first/model.gguf", 4096, 0, "Tiny demo model"),
       makeFile("first/README.txt", 300, 0), makeFile("first/odd name #1?&%.txt", 1000, 1)});
  // Title, note and file name each set window.pwned to a different number if their markup runs, so
  // the value tells which text did. The note also holds U+2028, a line separator that older
  // JavaScript did not allow inside a string literal.
  Group tricky =
      makeGroup("tricky", "</script><img src=x onerror=\"window.pwned=1\">",
                "<b>bold</b> & \"quotes\" \xe2\x80\xa8 <script>window.pwned=2</script>", "tools",
                {makeFile("tricky/<img src=x onerror=window.pwned=3>.txt", 10, 1)});

  // The chain stops at the first page that fails, so later pages are then not written and the exit
  // code is 1.
  bool ok = writePage(folder, "main.html", catalog, select({first, tricky, atlas(), paperPdf()})) &&
            writePage(folder, "pdf.html", catalog, select({paperPdf()})) &&
            writePage(folder, "plain.html", catalog, select({atlas()})) &&
            writePage(folder, "bench.html", catalog, test::syntheticSelection(111, 8736, 2049));
  return ok ? 0 : 1;
}
