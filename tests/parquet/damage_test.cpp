// Damaged copies of real writers' files: every outcome is a value or a clean error.

#include <gtest/gtest.h>

#include <cstring>

#include "fixture_data.h"
#include "parquet/page.h"
#include "parquet/reader.h"

namespace quillmere {
namespace {

const std::vector<ColumnRequest> kColumns = {
    {"id"}, {"title"}, {"version", ValueType::kInt32}, {"blob"}, {"big", ValueType::kInt32}};

// A file whose data from cut up to the footer cannot be read (a short read of a file that
// shrank and grew again, a bad sector): reads reaching into that range fail.
class HoleSource : public RandomAccess {
 public:
  HoleSource(const std::string& bytes, size_t cut) : bytes_(bytes), cut_(cut) {
    uint32_t len;
    std::memcpy(&len, bytes.data() + bytes.size() - 8, 4);
    footer_ = bytes.size() - 8 - len;
  }
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  Error readAt(int64_t offset, std::span<char> buf) override {
    auto at = static_cast<size_t>(offset);
    if (at + buf.size() > cut_ && at < footer_) return Error::unexpectedEof();
    return MemorySource(bytes_).readAt(offset, buf);
  }

 private:
  const std::string& bytes_;
  size_t cut_;
  size_t footer_;
};

// Opens and reads every column of every row group (into rows, when given), then seeks;
// returns the first error text.
std::string readFrom(RandomAccess& source, test::Rows* read = nullptr) {
  auto file = ParquetFile::open(source);
  if (!file.ok()) return file.error().text();
  auto rows = test::readRows(*file, kColumns, 113);
  if (!rows.ok()) return rows.error().text();
  if (read != nullptr) *read = std::move(rows).value();
  for (size_t g = 0; g < file->rowGroups().size(); ++g) {
    auto r = RowReader::open(*file, g, kColumns);
    if (!r.ok()) return r.error().text();
    if (Error e = r->seek(r->numRows() - 1)) return e.text();
  }
  return "";
}

std::string readAll(const std::string& bytes, test::Rows* rows = nullptr) {
  MemorySource source(bytes);
  return readFrom(source, rows);
}

std::string damaged(std::string bytes, size_t at, uint8_t x) {
  bytes[at] = static_cast<char>(bytes[at] ^ x);
  return bytes;
}

const char* const kFiles[] = {"duckdb-zstd.parquet",          "duckdb-v2.parquet",
                              "arrow-snappy-v2-dict.parquet", "arrow-gzip-v1-plain.parquet",
                              "arrow-delta-v1.parquet",       "arrow-lz4-v1-plain.parquet",
                              "arrow-dict-fallback.parquet",  "arrow-brotli-v2-dict.parquet"};

// Cut at every length: a shorter file is refused at open; a file whose data cannot be read
// beyond the cut fails at the first read that reaches it, with that read's error.
TEST(DamageTest, EveryTruncationGivesACleanError) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    std::string good = test::fixtureBytes(name);
    ASSERT_EQ(readAll(good), "");
    for (size_t len = 0; len < good.size(); ++len) {
      EXPECT_EQ(readAll(good.substr(0, len)), "not a Parquet file") << len;
      HoleSource hole(good, len);
      std::string got = readFrom(hole);
      EXPECT_TRUE(got.empty() || got.ends_with(" failed (unexpected EOF)")) << len << ": " << got;
    }
  }
}

// Whether an error names the broken structure: a column, the footer, or the file as a whole.
bool namesItsStructure(const std::string& error) {
  return error.starts_with("column \"") || error.starts_with("file footer") ||
         error == "not a Parquet file";
}

// The rows of every row group, each read from a file of its own in batches of 7: no buffer
// or batch boundary of an earlier read is shared with readRows' single pass in batches of 113.
Result<test::Rows> groupByGroup(const std::string& bytes) {
  MemorySource source(bytes);
  auto file = ParquetFile::open(source);
  if (!file.ok()) return file.error();
  test::Rows rows;
  for (size_t g = 0; g < file->rowGroups().size(); ++g) {
    MemorySource own(bytes);
    auto alone = ParquetFile::open(own);
    if (!alone.ok()) return alone.error();
    auto group = test::readRows(*alone, kColumns, 7, g);
    if (!group.ok()) return group.error();
    rows.insert(rows.end(), group->begin(), group->end());
  }
  return rows;
}

// Rule: an error naming the broken structure, or the good row count, read alike every way.
// Each byte is damaged in turn, one of three ways by position (one bit, all bits, a high bit
// that lengthens varints). Without a checksum a damaged value may read as another value, so
// only the GZIP file, whose CRC-32 covers every page byte, must give the good rows themselves;
// that nothing is read outside the file, the sanitizer build proves.
TEST(DamageTest, EveryDamagedByteIsHandled) {
  const uint8_t patterns[] = {0x01, 0xff, 0x80};
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    std::string good = test::fixtureBytes(name);
    test::Rows goodRows;
    ASSERT_EQ(readAll(good, &goodRows), "");
    for (size_t at = 0; at < good.size(); ++at) {
      SCOPED_TRACE(at);
      std::string bad = damaged(good, at, patterns[at % 3]);
      test::Rows rows;
      if (std::string error = readAll(bad, &rows); !error.empty()) {
        EXPECT_TRUE(namesItsStructure(error)) << error;
        continue;
      }
      EXPECT_EQ(rows.size(), goodRows.size());
      // Data pages v1 hold levels and values inside the compressed stream, under its CRC-32.
      if (std::string_view(name) == "arrow-gzip-v1-plain.parquet") {
        EXPECT_TRUE(rows == goodRows);
      }
      auto again = groupByGroup(bad);
      ASSERT_TRUE(again.ok()) << again.error().text();
      EXPECT_TRUE(*again == rows);
    }
  }
}

// The page of a column, found through the footer: its offset and header.
struct PageAt {
  int64_t offset = 0;
  PageHeader header;
};

PageAt firstPage(const std::string& bytes, size_t column) {
  MemorySource source(bytes);
  auto file = ParquetFile::open(source);
  EXPECT_TRUE(file.ok());
  const ColumnChunk& c = file->rowGroups()[0].columns[column];
  PageAt p;
  p.offset = c.dictionaryPageOffset.value_or(c.dataPageOffset);
  auto h = parsePageHeader(std::string_view(bytes).substr(p.offset));
  EXPECT_TRUE(h.ok());
  p.header = *h;
  return p;
}

void putLe32(std::string& bytes, size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

// bytes with the first occurrence of from at or after start replaced by to (same length).
std::string replaced(std::string bytes, size_t start, const std::string& from,
                     const std::string& to) {
  size_t at = bytes.find(from, start);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes.replace(at, to.size(), to);
  return bytes;
}

TEST(DamageTest, ErrorsNameTheBrokenStructure) {
  // Uncompressed PLAIN v1 pages: title's first page is levels (4-byte length and runs), then
  // each value as a 4-byte length and its bytes.
  std::string plain = test::fixtureBytes("arrow-uncompressed-v1-plain.parquet");
  PageAt title = firstPage(plain, 1);
  size_t body = title.offset + title.header.headerSize;
  uint32_t levels;
  std::memcpy(&levels, plain.data() + body, 4);
  std::string lyingValue = plain;
  putLe32(lyingValue, body + 4 + levels, 0x7fffffff);
  std::string lyingLevels = plain;
  putLe32(lyingLevels, body, 0x7fffffff);
  std::string noHeader = plain;
  noHeader[title.offset] = 0;

  std::string dict = test::fixtureBytes("arrow-uncompressed-v2-dict.parquet");
  PageAt dictPage = firstPage(dict, 1);
  ASSERT_EQ(dictPage.header.type, static_cast<int32_t>(PageType::kDictionaryPage));
  std::string lyingDict = dict;
  putLe32(lyingDict, dictPage.offset + dictPage.header.headerSize, 0x7ffffff0);

  std::string zstd = test::fixtureBytes("duckdb-zstd.parquet");
  PageAt zpage = firstPage(zstd, 0);
  std::string badFrame = zstd;
  char& magic = badFrame[zpage.offset + zpage.header.headerSize];  // the frame's magic number
  magic = static_cast<char>(magic ^ 0xff);

  // Thrift fields rewritten in place: the second chunk's codec (field 4, ZSTD = zigzag 12) as
  // LZO, and the first data page's encoding (field 2, PLAIN) as BYTE_STREAM_SPLIT.
  uint32_t zlen;
  std::memcpy(&zlen, zstd.data() + zstd.size() - 8, 4);
  size_t footer = zstd.size() - 8 - zlen;
  size_t second = zstd.find("\x15\x0c\x16", footer) + 1;
  std::string lzo = replaced(zstd, second, "\x15\x0c\x16", "\x15\x06");
  std::string split = replaced(plain, title.offset, std::string("\x15\x00\x15\x06", 4),
                               std::string("\x15\x12\x15\x06", 4));

  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"codec", lzo, "column \"title\" uses an unsupported compression codec LZO"},
      {"encoding", split,
       "column \"title\": data page is damaged (unsupported encoding BYTE_STREAM_SPLIT)"},
      {"value length", lyingValue, "column \"title\": data page is damaged (values are cut short)"},
      {"levels length", lyingLevels,
       "column \"title\": data page is damaged (levels are cut short)"},
      {"page header", noHeader, "column \"title\": page header lacks its type or sizes"},
      {"dictionary", lyingDict,
       "column \"title\": dictionary page is damaged (values are cut short)"},
      {"zstd frame", badFrame, "column \"id\": data page is damaged (corrupt ZSTD data)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readAll(c.bytes), c.message);
  }
}

}  // namespace
}  // namespace quillmere
