/*
 * Checks what opening a Parquet file yields before column values are read: chunk paths and min/max
 * bounds, a file with no rows, and the exact refusal texts for bytes that cannot be opened. The
 * first two tests go through openFixture, which keeps bytes, source and file together. The last
 * builds damaged variants from one good file, mostly by editing its tail, where the footer, its
 * length and the closing magic lie.
 */
#include "parquet/reader.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "fixture_data.h"
#include "reader_fixture.h"

namespace quillmere {
namespace {

using test::fixtureBytes;
using test::kAll;
using test::openFixture;

// Bounds come from min_value/max_value of the chunk whose path is the one element "id";
// the nested field meta.id has its own chunk, which is not the top-level column.
TEST(ReaderTest, FooterGivesChunkPathsAndStatistics) {
  auto o = openFixture("arrow-nested.parquet");
  ASSERT_TRUE(o->file.ok());
  const RowGroup& g = o->file->rowGroups()[0];
  std::vector<std::vector<std::string>> paths;
  for (const ColumnChunk& c : g.columns) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{{"id"},
                                                          {"meta", "a"},
                                                          {"meta", "id"},
                                                          {"tags", "list", "item"},
                                                          {"title"},
                                                          {"version"},
                                                          {"big"},
                                                          {"blob"}}));
  // Index 0 is the top-level id and index 2 is meta.id. The n prefix on the nested values makes a
  // mix-up of the two chunks show.
  EXPECT_EQ(g.columns[0].statistics.minValue, "0701.00001");
  EXPECT_EQ(g.columns[0].statistics.maxValue, "0701.00300");
  EXPECT_EQ(g.columns[2].statistics.minValue, "n0701.00001");

  auto duck = openFixture("duckdb-rowgroups.parquet");
  ASSERT_TRUE(duck->file.ok());
  const auto& groups = duck->file->rowGroups();
  ASSERT_EQ(groups.size(), 3u);
  // Bounds belong to one row group, so the second group has its own pair.
  EXPECT_EQ(groups[1].columns[0].statistics.minValue, "0703.00049");
  EXPECT_EQ(groups[1].columns[0].statistics.maxValue, "0705.00096");

  auto none = openFixture("arrow-nostats.parquet");
  ASSERT_TRUE(none->file.ok());
  // A chunk written without statistics gives absent bounds, which differ from a bound that is an
  // empty string.
  EXPECT_FALSE(none->file->rowGroups()[0].columns[0].statistics.minValue);
  EXPECT_FALSE(none->file->rowGroups()[0].columns[0].statistics.maxValue);
}

TEST(ReaderTest, ZeroRowFileHasNoRowGroups) {
  auto o = openFixture("duckdb-empty.parquet");
  ASSERT_TRUE(o->file.ok()) << o->file.error().text();
  EXPECT_EQ(o->file->numRows(), 0);
  EXPECT_TRUE(o->file->rowGroups().empty());
  // With no row groups even index 0 is out of range, so open reports an error.
  auto r = RowReader::open(*o->file, 0, kAll);
  EXPECT_EQ(r.error().text(), "row group 0 out of range");
}

TEST(ReaderTest, RefusesFilesThatAreNotPlainParquet) {
  std::string good = fixtureBytes("duckdb-snappy.parquet");
  // A Parquet file ends with a four-byte little-endian footer length and the four-byte magic, so
  // the length starts at size - 8. The value is copied in host byte order, which matches on a
  // little-endian machine.
  auto footerLen = [&](uint32_t v) {
    std::string b = good;
    std::memcpy(b.data() + b.size() - 8, &v, 4);
    return b;
  };
  std::string encrypted = good;
  encrypted.replace(encrypted.size() - 4, 4, "PARE");
  encrypted.replace(0, 4, "PARE");
  std::string zeroFooter = good;
  uint32_t len;
  std::memcpy(&len, good.data() + good.size() - 8, 4);
  // Length and magic stay intact, so the footer is still found. Its first zero byte is a Thrift
  // stop, which ends the struct before any field. With a footer length of 0 even that stop byte is
  // absent, hence the different message.
  std::fill(zeroFooter.end() - 8 - len, zeroFooter.end() - 8, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "not a Parquet file"},
      {"short", "PAR1PAR1", "not a Parquet file"},
      {"cut", good.substr(0, good.size() - 1), "not a Parquet file"},
      {"encrypted", encrypted, "encrypted Parquet files are not supported"},
      {"long footer", footerLen(0xffffff00u),
       "file footer length 4294967040 does not fit in the file"},
      {"zero footer", zeroFooter, "file footer lacks its schema, row count or row groups"},
      {"empty footer", footerLen(0), "file footer is damaged (unexpected end of data)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.bytes);
    auto file = ParquetFile::open(source);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().text(), c.message);
  }
}

}  // namespace
}  // namespace quillmere
