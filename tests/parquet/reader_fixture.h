/*
 * Supplies the shared column list and openFixture, which loads a fixture's bytes, wraps them in a
 * memory source and opens the file over it.
 */
#pragma once
// The reader tests' helpers: the five flat columns every fixture has, and a fixture opened from
// memory.

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "fixture_data.h"
#include "parquet/reader.h"

namespace quillmere::test {

inline const std::vector<ColumnRequest> kAll = {{"id", ValueType::kBytes},
                                                {"title", ValueType::kBytes},
                                                {"version", ValueType::kInt32},
                                                {"blob", ValueType::kBytes},
                                                {"big", ValueType::kInt32}};

// Keeps the request order, so expected cells line up by index with the cells read.
inline std::vector<std::string> names(const std::vector<ColumnRequest>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.name);
  return out;
}

// Members are destroyed in reverse order: the file goes before its source, and the source before
// the bytes.
struct Opened {
  std::string bytes;
  std::unique_ptr<MemorySource> source;
  Result<ParquetFile> file = Error::msg("unset");
};

inline std::unique_ptr<Opened> openFixture(const std::string& name) {
  auto o = std::make_unique<Opened>();
  o->bytes = fixtureBytes(name);
  o->source = std::make_unique<MemorySource>(o->bytes);
  // A failed open is stored, not reported, so callers check file.ok() first.
  o->file = ParquetFile::open(*o->source);
  return o;
}

}  // namespace quillmere::test
