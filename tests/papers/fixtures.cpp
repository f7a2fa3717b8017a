/*
 * Loads paper shards from the source tree, overwrites chosen parts of copies, and opens shards
 * from memory for the tests.
 */
#include "papers/fixtures.h"

#include <cstdlib>
#include <cstring>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmere::test {

std::string paperFixture(const std::string& rel) {
  return readFile(sourceRoot() + "/tests/fixtures/papers/" + rel);
}

size_t footerStart(const std::string& parquet) {
  uint32_t length = 0;
  // The length sits just before the four closing magic bytes, so the file needs at least 8 bytes.
  // With 1000 bytes and a length of 200, the footer starts at 792.
  std::memcpy(&length, parquet.data() + parquet.size() - 8, 4);  // little-endian on x86-64
  return parquet.size() - 8 - length;
}

std::string damaged(std::string bytes, size_t from, size_t to) {
  for (size_t i = from; i < to && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xa5 ^ i);
  return bytes;
}

std::string damagedData(const std::string& parquet) {
  return damaged(parquet, 4, footerStart(parquet));
}

}  // namespace quillmere::test

namespace quillmere::test {

MemoryShard::MemoryShard(std::string data)
    : bytes(std::move(data)), source(std::make_unique<MemorySource>(bytes)) {
  // A failed open is kept in error instead of thrown, so tests must check file before using it.
  auto opened = ParquetFile::open(*source);
  if (opened.ok()) {
    file.emplace(std::move(opened).value());
  } else {
    error = opened.error();
  }
}

}  // namespace quillmere::test
