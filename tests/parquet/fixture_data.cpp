/*
 * Loads the expected values of the Parquet fixtures and reads files back into the same shape, so
 * that a test can compare both with ==. The JSON is parsed once, on the first use of expected(),
 * and later calls share that result. In the other direction readRows drives a RowReader batch by
 * batch while Collect turns each value into a text cell.
 */
#include "fixture_data.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <map>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmere::test {

namespace {

std::string dir() { return sourceRoot() + "/tests/fixtures/parquet/"; }

struct Expected {
  std::vector<Fixture> files;
  // dataset -> rows of id, title, version, blob
  std::map<std::string, std::vector<std::vector<Cell>>> datasets;
};

// Two hex digits make one byte, so "6162" gives "ab"; an odd last digit is dropped.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

const Expected& expected() {
  static const Expected e = [] {
    Expected out;
    simdjson::dom::parser parser;
    simdjson::padded_string json = simdjson::padded_string(readFile(dir() + "expected.json"));
    simdjson::dom::element doc = parser.parse(json);
    for (auto [name, f] : doc["files"].get_object()) {
      Fixture fx{std::string(name), std::string(std::string_view(f["rows"])), {}};
      for (auto n : f["rowGroups"].get_array()) fx.rowGroups.push_back(int64_t(n));
      out.files.push_back(fx);
    }
    for (auto [key, rows] : doc["datasets"].get_object()) {
      auto& list = out.datasets[std::string(key)];
      for (auto r : rows.get_array()) {
        std::vector<Cell> cells;
        for (auto v : r.get_array()) {
          if (v.is_null()) {
            cells.emplace_back();
          } else if (v.is_int64()) {
            cells.emplace_back(std::to_string(int64_t(v)));
          } else {
            cells.emplace_back(std::string(std::string_view(v)));
          }
        }
        // The fourth cell, blob, is hex in the JSON and must not be null, as it is dereferenced
        // here.
        cells[3] = unhex(*cells[3]);
        list.push_back(cells);
      }
    }
    return out;
  }();
  return e;
}

class Collect : public ValueSink {
 public:
  // A read numbers its rows from 0, so base shifts them: row 3 of a batch starting at 97 goes to
  // rows_[100].
  explicit Collect(Rows& rows, size_t base) : rows_(rows), base_(base) {}
  void bytes(size_t row, size_t column, std::string_view v) override {
    rows_[base_ + row][column] = std::string(v);
  }
  void int32(size_t row, size_t column, int32_t v) override {
    rows_[base_ + row][column] = std::to_string(v);
  }

 private:
  Rows& rows_;
  size_t base_;
};

}  // namespace

const std::vector<Fixture>& fixtures() { return expected().files; }

const Fixture& fixture(const std::string& name) {
  for (const Fixture& f : fixtures()) {
    if (f.name == name) return f;
  }
  ADD_FAILURE() << "no fixture " << name;
  // Static, so the returned reference outlives the call.
  static const Fixture none;
  return none;
}

std::string fixtureBytes(const std::string& name) { return readFile(dir() + name); }

Rows expectedRows(const std::string& dataset, const std::vector<std::string>& columns) {
  Rows out;
  for (const auto& r : expected().datasets.at(dataset)) {
    std::vector<Cell> row;
    // Cells follow the order of columns; a name outside these five adds no cell.
    for (const std::string& c : columns) {
      if (c == "id") row.push_back(r[0]);
      if (c == "title") row.push_back(r[1]);
      if (c == "version") row.push_back(r[2]);
      if (c == "blob") row.push_back(r[3]);
      if (c == "big") row.push_back(r[2] ? r[2] : Cell("7"));
    }
    out.push_back(row);
  }
  return out;
}

Result<Rows> readRows(const ParquetFile& file, const std::vector<ColumnRequest>& columns,
                      size_t batch, std::optional<size_t> onlyGroup) {
  Rows rows;
  for (size_t g = 0; g < file.rowGroups().size(); ++g) {
    if (onlyGroup && g != *onlyGroup) continue;
    auto reader = RowReader::open(file, g, columns);
    if (!reader.ok()) return reader.error();
    for (;;) {
      size_t base = rows.size();
      // The sink needs the rows to exist before the read; a cell it does not set stays null.
      rows.resize(base + batch, std::vector<Cell>(columns.size()));
      Collect sink(rows, base);
      ReadCount n = reader->read(batch, sink);
      // Trimmed before the end-of-file check, because the last rows can arrive together with end
      // of file.
      rows.resize(base + n.count);
      if (isEof(n.error)) break;
      if (n.error) return n.error;
      if (n.count == 0) return Error::msg("no progress");
    }
    reader->close();
  }
  return rows;
}

}  // namespace quillmere::test
