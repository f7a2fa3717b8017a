#pragma once
// The Parquet fixtures written by real writers (tests/fixtures/parquet, made by generate.mjs)
// and the values expected.json says each was given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "parquet/reader.h"

namespace quillmere::test {

struct Fixture {
  std::string name;
  std::string dataset;             // key of its rows in expected.json
  std::vector<int64_t> rowGroups;  // row counts
};

// One value as read: absent for a null.
using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

const std::vector<Fixture>& fixtures();
const Fixture& fixture(const std::string& name);
std::string fixtureBytes(const std::string& name);

// The expected cells of a dataset for the columns id, title, version, blob and big (ints as
// decimal text, blob as its bytes; big is version, or 7 where version is null).
Rows expectedRows(const std::string& dataset, const std::vector<std::string>& columns);

// Reads the columns of every row group (or of one) in batches of batch rows; ints become
// decimal text.
Result<Rows> readRows(const ParquetFile& file, const std::vector<ColumnRequest>& columns,
                      size_t batch, std::optional<size_t> onlyGroup = std::nullopt);

// A source over a copy of bytes that counts the byte ranges read.
class CountingSource : public RandomAccess {
 public:
  explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)), mem_(bytes_) {}
  int64_t size() const override { return mem_.size(); }
  Error readAt(int64_t offset, std::span<char> buf) override {
    ranges.push_back({offset, static_cast<int64_t>(buf.size())});
    return mem_.readAt(offset, buf);
  }
  struct Range {
    int64_t offset, length;
  };
  std::vector<Range> ranges;

 private:
  std::string bytes_;
  MemorySource mem_;
};

}  // namespace quillmere::test
