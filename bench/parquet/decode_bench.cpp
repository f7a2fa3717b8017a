// Decodes one BYTE_ARRAY column of a Parquet file with our reader and prints, as one JSON
// line, the best time of several passes over every row group. The file is read into memory
// first, so the figure is decoding (pages, decompression, values), not the disk.
//   bench_parquet_decode <file> <column> [passes]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parquet/reader.h"

using namespace quillmere;

namespace {

class Sum : public ValueSink {
 public:
  void bytes(size_t, size_t, std::string_view v) override { bytes_ += v.size(); }
  void int32(size_t, size_t, int32_t) override {}
  uint64_t bytes_ = 0;
};

struct Title {
  std::string text;
};

}  // namespace

// A failed allocation or stream error ends the run with its text rather than an abort.
int main(int argc, char** argv) try {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <file> <column> [passes]\n", argv[0]);
    return 2;
  }
  int passes = argc > 3 ? std::atoi(argv[3]) : 3;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string data = ss.str();
  MemorySource source(data);
  auto file = ParquetFile::open(source);
  if (!file.ok()) {
    std::fprintf(stderr, "%s\n", file.error().text().c_str());
    return 1;
  }
  std::vector<ColumnRequest> columns = {{argv[2], ValueType::kBytes}};
  const RecordField<Title> fields[] = {{argv[2], &Title::text}};

  // Views handed to a sink (no copies), and records of 256 as the paper scans use them.
  double bestViews = 1e9, bestRecords = 1e9;
  uint64_t total = 0;
  for (int p = 0; p < passes; ++p) {
    auto start = std::chrono::steady_clock::now();
    Sum sum;
    for (size_t g = 0; g < file->rowGroups().size(); ++g) {
      auto reader = RowReader::open(*file, g, columns);
      if (!reader.ok()) {
        std::fprintf(stderr, "%s\n", reader.error().text().c_str());
        return 1;
      }
      for (;;) {
        ReadCount n = reader->read(1024, sum);
        if (isEof(n.error)) break;
        if (n.error) {
          std::fprintf(stderr, "%s\n", n.error.text().c_str());
          return 1;
        }
      }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bestViews = std::min(bestViews, s);
    total = sum.bytes_;

    start = std::chrono::steady_clock::now();
    std::vector<Title> buf(256);
    uint64_t recordBytes = 0;
    for (size_t g = 0; g < file->rowGroups().size(); ++g) {
      auto reader = RecordReader<Title>::open(*file, g, fields);
      if (!reader.ok()) return 1;
      for (;;) {
        ReadCount n = reader->read(buf);
        for (size_t i = 0; i < n.count; ++i) recordBytes += buf[i].text.size();
        if (n.error) break;
      }
    }
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bestRecords = std::min(bestRecords, s);
    if (recordBytes != total) return 1;
  }
  std::printf("{\"rows\": %lld, \"bytes\": %llu, \"views\": %.4f, \"records\": %.4f}\n",
              static_cast<long long>(file->numRows()), static_cast<unsigned long long>(total),
              bestViews, bestRecords);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
