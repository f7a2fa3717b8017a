#pragma once
// The paper shard fixtures under tests/fixtures/papers (written by DuckDB and the Rust Arrow
// writer; see generate.mjs there) and small helpers to damage copies of them.

#include <cstdint>
#include <string>

namespace quillmere::test {

// The bytes of a fixture, by its path below tests/fixtures/papers ("paper-pdf/pdf-003.parquet").
std::string paperFixture(const std::string& rel);

// Where the footer begins: the file less its footer, the footer length and the closing magic.
size_t footerStart(const std::string& parquet);

// Overwrites bytes [from, to) with a fixed non-zero pattern.
std::string damaged(std::string bytes, size_t from, size_t to);

// The file with every byte between the leading magic and the footer damaged: the footer stays
// readable while no page can be decoded.
std::string damagedData(const std::string& parquet);

}  // namespace quillmere::test

#include <memory>
#include <optional>

#include "parquet/reader.h"

namespace quillmere::test {

// A fixture opened as Parquet from memory; file is empty (and error set) when the open failed.
struct MemoryShard {
  explicit MemoryShard(std::string data);
  MemoryShard(MemoryShard&&) = delete;  // source points into bytes
  std::string bytes;
  std::unique_ptr<MemorySource> source;
  std::optional<ParquetFile> file;
  Error error;
};

}  // namespace quillmere::test
