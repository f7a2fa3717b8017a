// Runs one paper command on a destination whose Library holds the benchmark's shards, with a
// catalog made from the shards present, and reports the time and the bytes read to stderr.
//
//   paper_bench papers <destination> <query> [--abstract]
//   paper_bench pdf <destination> <paper ID>
//   paper_bench floor <destination> <column>[,<column>...]
//
// floor is what a search cannot go below on one thread: opening the index shard the way the
// search does, then decompressing and decoding the named columns of every row group, their
// values handed out as views and dropped.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/context.h"
#include "base/records.h"
#include "base/text.h"
#include "bench/support/bytes_read.h"
#include "library/library.h"
#include "papers/papers.h"
#include "papers/shards.h"

namespace fs = std::filesystem;
using namespace quillmere;
using quillmere::bench::bytesRead;

namespace {

class Drop : public ValueSink {
 public:
  void bytes(size_t, size_t, std::string_view v) override { bytes_ += v.size(); }
  void int32(size_t, size_t, int32_t) override {}
  void bytesRun(size_t, size_t, const std::string_view* values, size_t n) override {
    for (size_t i = 0; i < n; ++i) bytes_ += values[i].size();
  }
  size_t bytes_ = 0;
};

// Decodes the columns (names joined by commas) of every row group of the one shard in catalog.
Error decodeFloor(const Catalog& catalog, const std::string& destination,
                  const std::string& names) {
  auto library = archiveRoot(destination, false);
  if (!library.ok()) return library.error();
  auto shard = openParquet(*library, catalog.Groups[0].Files[0]);
  if (!shard.ok()) return shard.error();
  std::vector<ColumnRequest> columns;
  for (const std::string& name : split(names, ',')) columns.push_back({name, ValueType::kBytes});
  Drop drop;
  for (size_t g = 0; g < shard->parquet.rowGroups().size(); ++g) {
    auto reader = RowReader::open(shard->parquet, g, columns);
    if (!reader.ok()) return reader.error();
    for (;;) {
      ReadCount n = reader->read(256, drop);
      if (isEof(n.error)) break;
      if (n.error) return n.error;
    }
  }
  return Error();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: paper_bench papers|pdf <destination> <query> [--abstract]\n"
                 "       paper_bench floor <destination> <column>[,<column>...]\n");
    return 2;
  }
  std::string command = argv[1], destination = argv[2], query = argv[3];
  bool abstract = argc > 4 && std::string(argv[4]) == "--abstract";
  std::string collection = command == "pdf" ? "paper-pdf" : "paper-index";

  Catalog catalog;
  Group& group = catalog.Groups.emplace_back();
  group.ID = collection;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(destination) / "Library" / collection)) {
    if (e.path().extension() == ".parquet") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    File& f = group.Files.emplace_back();
    f.Path = collection + "/" + name;
    f.Size = static_cast<int64_t>(fs::file_size(fs::path(destination) / "Library" / f.Path));
  }

  long long before = bytesRead();
  auto start = std::chrono::steady_clock::now();
  Error e = command == "floor"
                ? decodeFloor(catalog, destination, query)
                : paperCommand(Context(), catalog, destination, command, query, abstract, 20);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long long read = bytesRead() - before;
  std::fprintf(stderr, "quillmere %s: %.3f s, %lld bytes read, %zu shards%s%s\n", command.c_str(),
               seconds, read, names.size(), e ? ", error: " : "", e ? e.text().c_str() : "");
  return e ? 1 : 0;
}
