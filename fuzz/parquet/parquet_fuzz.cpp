// Fuzzes the Parquet reader. An input whose first byte is even is a whole file: it is opened
// and every flat column of every row group is read, then each group seeks to its middle row.
// An odd first byte makes the rest one column chunk, read with a codec, type and layout taken
// from the next bytes, so page headers, codecs and encodings are reached without a footer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "parquet/column_reader.h"
#include "parquet/metadata.h"
#include "parquet/reader.h"

namespace quillmere {
namespace {

class Discard : public ValueSink {
 public:
  void bytes(size_t, size_t, std::string_view v) override { sum_ += v.size(); }
  void int32(size_t, size_t, int32_t v) override { sum_ += static_cast<size_t>(v); }

 private:
  size_t sum_ = 0;
};

void readFile(std::string_view data) {
  MemorySource source(data);
  auto file = ParquetFile::open(source);
  if (!file.ok()) return;
  std::vector<ColumnRequest> columns;
  const auto& schema = file->metadata().schema;
  for (size_t i = 1; i < schema.size(); ++i) {
    if (schema[i].numChildren > 0 || !schema[i].type) continue;
    auto t = static_cast<PhysicalType>(*schema[i].type);
    if (t == PhysicalType::kByteArray) columns.push_back({schema[i].name, ValueType::kBytes});
    if (t == PhysicalType::kInt32 || t == PhysicalType::kInt64) {
      columns.push_back({schema[i].name, ValueType::kInt32});
    }
  }
  Discard sink;
  for (size_t g = 0; g < file->rowGroups().size(); ++g) {
    // Each column alone, so one refused column does not hide the others.
    for (const ColumnRequest& c : columns) {
      auto reader = RowReader::open(*file, g, std::vector<ColumnRequest>{c});
      if (!reader.ok()) continue;
      for (int i = 0; i < 1000; ++i) {
        ReadCount n = reader->read(256, sink);
        if (n.error || n.count == 0) break;
      }
      if (reader->seek(reader->numRows() / 2).ok()) reader->read(3, sink).error.ignore();
    }
  }
}

void readChunk(std::string_view data) {
  if (data.size() < 4) return;
  static const int32_t kTypes[] = {static_cast<int32_t>(PhysicalType::kByteArray),
                                   static_cast<int32_t>(PhysicalType::kInt32),
                                   static_cast<int32_t>(PhysicalType::kInt64)};
  auto b = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  ColumnPlan plan;
  plan.name = "c";
  plan.codec = b(0) % 8;
  plan.physicalType = kTypes[b(1) % 3];
  plan.want = plan.physicalType == kTypes[0] ? ValueType::kBytes : ValueType::kInt32;
  plan.maxDef = b(1) & 0x80 ? 1 : 0;
  plan.numRows = b(2) | (b(3) << 8);
  plan.start = 4;
  plan.end = static_cast<int64_t>(data.size());
  MemorySource source(data);
  Discard sink;
  ColumnReader reader(source, plan, std::make_unique<PageBuffers>());
  if (b(1) & 0x40) {
    reader.skip(plan.numRows / 2).ignore();
    return;
  }
  Error err;
  reader.read(static_cast<size_t>(plan.numRows), &sink, 0, 0, err);
}

}  // namespace
}  // namespace quillmere

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    quillmere::readFile(input);
  } else {
    quillmere::readChunk(input);
  }
  return 0;
}
