#include "parquet/reader.h"

#include <gtest/gtest.h>

#include "fixture_data.h"
#include "parquet/page.h"
#include "reader_fixture.h"

namespace quillmere {
namespace {

using test::CountingSource;
using test::expectedRows;
using test::fixture;
using test::fixtureBytes;
using test::kAll;
using test::names;
using test::openFixture;
using test::readRows;
using test::Rows;

// Every file of both writers reads back exactly the values it was given, nulls included,
// with all five flat columns; batches of 97 cross page and row-group edges.
TEST(ReaderTest, EveryFixtureReadsBackTheValuesItsWriterWasGiven) {
  // With an empty list the loop below would pass without checking a file.
  ASSERT_FALSE(test::fixtures().empty());
  for (const test::Fixture& f : test::fixtures()) {
    SCOPED_TRACE(f.name);
    auto o = openFixture(f.name);
    ASSERT_TRUE(o->file.ok()) << o->file.error().text();
    const ParquetFile& file = *o->file;
    std::vector<int64_t> groups;
    for (const RowGroup& g : file.rowGroups()) groups.push_back(g.numRows);
    // Compares the row count of each group in order, so a file with the right total but other
    // group edges fails.
    EXPECT_EQ(groups, f.rowGroups);
    Rows want = expectedRows(f.dataset, names(kAll));
    EXPECT_EQ(file.numRows(), static_cast<int64_t>(want.size()));
    auto got = readRows(file, kAll, 97);
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_EQ(got->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ((*got)[i], want[i]) << "row " << i;
  }
}

// The views a read hands out are still the values once the read has returned: a read stops
// where a page ends rather than decode the next page over them. Where a column reports the
// stretch of page bytes that holds a read's values, every value of that read lies inside it.
TEST(ReaderTest, ViewsOfAReadStayValidUntilTheNextRead) {
  // Stores the views themselves, not copies. If a read decoded a later page over an earlier one,
  // the stored views would show the wrong bytes when they are compared after the read.
  struct Keep : ValueSink {
    std::vector<std::vector<std::optional<std::string_view>>> views;
    std::vector<std::optional<std::string_view>> extents;
    void bytes(size_t r, size_t c, std::string_view v) override { views[r][c] = v; }
    // No INT32 column is requested in this test, so this text would only turn up as a mismatch.
    void int32(size_t r, size_t c, int32_t) override { views[r][c] = "int"; }
    void extent(size_t c, std::string_view bytes) override { extents[c] = bytes; }
  };
  const std::vector<ColumnRequest> kBytes = {{"id"}, {"title"}, {"blob"}};
  for (const test::Fixture& f : test::fixtures()) {
    SCOPED_TRACE(f.name);
    auto o = openFixture(f.name);
    ASSERT_TRUE(o->file.ok()) << o->file.error().text();
    Rows want = expectedRows(f.dataset, names(kBytes));
    // at is the row within the whole file and runs on across row groups; bounded counts the values
    // that were checked against a reported extent.
    size_t at = 0, bounded = 0;
    for (size_t g = 0; g < o->file->rowGroups().size(); ++g) {
      auto reader = RowReader::open(*o->file, g, kBytes);
      ASSERT_TRUE(reader.ok()) << reader.error().text();
      for (;;) {
        // A new sink for each read: its views are compared before the next read starts, which is
        // as long as they have to stay valid.
        Keep sink;
        sink.views.assign(97, std::vector<std::optional<std::string_view>>(kBytes.size()));
        sink.extents.assign(kBytes.size(), std::nullopt);
        ReadCount n = reader->read(97, sink);
        // End of file may come with rows, so the rows are checked first and the loop is left only
        // afterwards.
        ASSERT_TRUE(n.error.ok() || isEof(n.error)) << n.error.text();
        ASSERT_LE(at + n.count, want.size());
        for (size_t r = 0; r < n.count; ++r, ++at) {
          for (size_t c = 0; c < kBytes.size(); ++c) {
            const auto& v = sink.views[r][c];
            ASSERT_EQ(v.has_value(), want[at][c].has_value()) << "row " << at;
            if (!v) continue;
            ASSERT_EQ(*v, *want[at][c]) << "row " << at << " column " << kBytes[c].name;
            // A column that reported no extent is skipped here. Where there is one, the value must
            // start and end inside it; an empty value at the very end still counts as inside.
            if (const auto& e = sink.extents[c]) {
              EXPECT_TRUE(v->data() >= e->data() && v->data() + v->size() <= e->data() + e->size());
              ++bounded;
            }
          }
        }
        if (isEof(n.error)) break;
        // A read with neither rows nor end of file would repeat forever.
        ASSERT_GT(n.count, 0u);
      }
    }
    EXPECT_EQ(at, want.size());
    // Because extents are optional above, the check could pass without looking at one. Files with
    // "plain" in their name must therefore have reported an extent for at least one value.
    if (f.name.find("plain") != std::string::npos) {
      EXPECT_GT(bounded, 0u);
    }
  }
}

// Records bind columns to members by name, in any order, and fill only those members; a
// buffer reused for the next batch holds only that batch's values.
TEST(ReaderTest, RecordReaderFillsTheNamedMembers) {
  // The starting values are chosen to be noticed: a Version left at -5 would mean that the reader
  // skipped a null instead of writing 0, and untouched must keep its text because no field binds
  // it.
  struct pdfRef {
    std::string ID;
    int32_t Version = -5;
    std::string untouched = "kept";
  };
  // Listed in the opposite order to the members, so binding by position would not work.
  static constexpr RecordField<pdfRef> kFields[] = {{"version", &pdfRef::Version},
                                                    {"id", &pdfRef::ID}};
  auto o = openFixture("duckdb-zstd.parquet");
  ASSERT_TRUE(o->file.ok()) << o->file.error().text();
  auto reader = RecordReader<pdfRef>::open(*o->file, 0, kFields);
  ASSERT_TRUE(reader.ok()) << reader.error().text();
  std::vector<pdfRef> buf(256);
  ReadCount n = reader->read(buf);
  // The dataset has 300 rows, so a full batch of 256 leaves some over and must come without end of
  // file.
  ASSERT_TRUE(n.error.ok()) << n.error.text();
  ASSERT_EQ(n.count, 256u);
  Rows want = expectedRows("300", {"id", "version"});
  for (size_t i = 0; i < n.count; ++i) {
    EXPECT_EQ(buf[i].ID, *want[i][0]);
    EXPECT_EQ(buf[i].Version, want[i][1] ? std::stoi(*want[i][1]) : 0);  // null reads as 0
    EXPECT_EQ(buf[i].untouched, "kept");
  }
  // The rest comes with end of file; a further read gives nothing and end of file again.
  n = reader->read(buf);
  // 300 - 256 = 44 rows remain. They fill buf from the front, so buf[i] belongs to row 256 + i;
  // the entries after them are not compared.
  EXPECT_EQ(n.count, 44u);
  EXPECT_TRUE(isEof(n.error));
  for (size_t i = 0; i < n.count; ++i) {
    EXPECT_EQ(buf[i].Version, want[256 + i][1] ? std::stoi(*want[256 + i][1]) : 0);
  }
  n = reader->read(buf);
  EXPECT_EQ(n.count, 0u);
  EXPECT_TRUE(isEof(n.error));
  reader->close();
  // Once closed, the reader answers with an error of its own rather than with end of file.
  n = reader->read(buf);
  EXPECT_EQ(n.error.text(), "row reader is closed");
}

// The batch is exactly as long as the row group, so the group ends on a batch edge. End of file
// may come with those rows or with an empty read after them; an empty read without it would make
// readRows return "no progress".
TEST(ReaderTest, ARowGroupOf256RowsEndsWithItsLastBatch) {
  auto o = openFixture("arrow-256.parquet");
  ASSERT_TRUE(o->file.ok());
  auto got = readRows(*o->file, {{"id", ValueType::kBytes}}, 256, 0);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->size(), 256u);
}

// Only a requested column that cannot be read flat is refused; nested and other columns
// beside it are ignored.
TEST(ReaderTest, RefusesColumnsItCannotReadByName) {
  struct Case {
    const char* file;
    ColumnRequest column;
    const char* message;
  } cases[] = {
      {"arrow-nested.parquet", {"nope", ValueType::kBytes}, "column \"nope\" not found"},
      {"arrow-nested.parquet", {"meta", ValueType::kBytes}, "column \"meta\" is nested"},
      {"arrow-nested.parquet", {"tags", ValueType::kBytes}, "column \"tags\" is nested"},
      {"duckdb-zstd.parquet", {"tags", ValueType::kBytes}, "column \"tags\" is nested"},
      {"arrow-nested.parquet",
       {"title", ValueType::kInt32},
       "column \"title\" has type BYTE_ARRAY, not INT32"},
      {"arrow-nested.parquet",
       {"version", ValueType::kBytes},
       "column \"version\" has type INT32, not BYTE_ARRAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column.name);
    auto o = openFixture(c.file);
    ASSERT_TRUE(o->file.ok());
    // Each bad column is requested next to "id", which can be read, so the refusal must come from
    // the second column and must name it. It comes when the reader is opened, before a row is
    // read.
    auto r = RowReader::open(*o->file, 0, std::vector<ColumnRequest>{{"id"}, c.column});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.message);
  }
  // The same nested file that is refused above gives its flat columns in full when only those are
  // requested.
  auto o = openFixture("arrow-nested.parquet");
  auto ok = readRows(*o->file, {{"id"}, {"title"}}, 50);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(*ok, expectedRows("300", {"id", "title"}));
}

// 1099511627776 is 2^40 and its low 32 bits are all zero, so a plain cast would quietly return 0.
// The read has to fail instead and name the column and the value.
TEST(ReaderTest, Int64BeyondThirtyTwoBitsIsAnError) {
  auto o = openFixture("arrow-wide.parquet");
  ASSERT_TRUE(o->file.ok());
  auto got = readRows(*o->file, {{"wide", ValueType::kInt32}}, 100);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "column \"wide\": value 1099511627776 does not fit in 32 bits");
}

// Seeking lands on the row asked for, forward and backward, across pages; whole pages before
// it are skipped by their headers, so far less than the chunk is read.
TEST(ReaderTest, SeekReadsFromTheRowAskedFor) {
  for (const char* name : {"arrow-256.parquet", "arrow-delta-v2.parquet",
                           "arrow-dict-fallback.parquet", "duckdb-rowgroups.parquet"}) {
    SCOPED_TRACE(name);
    auto o = openFixture(name);
    ASSERT_TRUE(o->file.ok());
    const test::Fixture& f = fixture(name);
    Rows want = expectedRows(f.dataset, names(kAll));
    auto reader = RowReader::open(*o->file, 0, kAll);
    ASSERT_TRUE(reader.ok()) << reader.error().text();
    int64_t n = reader->numRows();
    // The order mixes long and short jumps in both directions: to the last row, back to the first,
    // on to the middle, back to row 1, and so on. One reader serves them all, so state left over
    // from an earlier seek would show.
    for (int64_t row : {n - 1, int64_t{0}, n / 2, int64_t{1}, n - 2, n / 3}) {
      SCOPED_TRACE(row);
      ASSERT_TRUE(reader->seek(row).ok());
      // New cells for each seek, so a value from the row read before cannot stand in for a missing
      // one.
      Rows got(2, std::vector<test::Cell>(kAll.size()));
      struct Sink : ValueSink {
        Rows& rows;
        explicit Sink(Rows& r) : rows(r) {}
        void bytes(size_t r, size_t c, std::string_view v) override { rows[r][c] = std::string(v); }
        void int32(size_t r, size_t c, int32_t v) override { rows[r][c] = std::to_string(v); }
      } sink(got);
      ReadCount c = reader->read(2, sink);
      ASSERT_TRUE(c.error.ok() || isEof(c.error)) << c.error.text();
      // Two rows are asked for, but from the last row only one is left: min(2, n - (n - 1)) = 1.
      ASSERT_EQ(c.count, static_cast<size_t>(std::min<int64_t>(2, n - row)));
      // The row number can index want directly because the reader is on row group 0, whose first
      // row is also the first of the file.
      for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(got[i], want[row + i]);
    }
    // n is one past the last row and is a legal position with nothing left to read; n + 1 is the
    // first one refused.
    EXPECT_TRUE(reader->seek(n).ok());
    EXPECT_EQ(reader->seek(n + 1).text(), "row " + std::to_string(n + 1) +
                                              " is past the end of the row group (" +
                                              std::to_string(n) + " rows)");
  }

  // The title chunk of this file: a dictionary page, then data pages of 215, 25 and 32 rows.
  std::string bytes = fixtureBytes("arrow-dict-fallback.parquet");
  // The source gets its own copy, so the page headers can be parsed from bytes below without
  // adding to the recorded ranges.
  CountingSource source(bytes);
  auto file = ParquetFile::open(source);
  ASSERT_TRUE(file.ok());
  const ColumnChunk& chunk = file->rowGroups()[0].columns[1];
  struct Page {
    int64_t offset, end, firstRow, rows;
  };
  std::vector<Page> pages;
  int64_t rows = 0;
  const int64_t start = *chunk.dictionaryPageOffset;
  // Walks the chunk page by page: a page ends after its header and its compressed body, and the
  // next one begins there.
  for (int64_t pos = start; pos < start + chunk.totalCompressedSize;) {
    auto h = parsePageHeader(std::string_view(bytes).substr(pos));
    ASSERT_TRUE(h.ok());
    int64_t end = pos + static_cast<int64_t>(h->headerSize) + h->compressedSize;
    // The value count of a dictionary page is its number of entries, not of rows, so it adds 0. In
    // a flat column a data page has one value per row, nulls included: if the first holds 215
    // values, the second starts at row 215.
    bool data = h->type != static_cast<int32_t>(PageType::kDictionaryPage);
    pages.push_back({pos, end, rows, data ? h->numValues : 0});
    rows += data ? h->numValues : 0;
    pos = end;
  }
  ASSERT_GE(pages.size(), 5u);
  auto reader = RowReader::open(*file, 0, std::vector<ColumnRequest>{{"title"}});
  ASSERT_TRUE(reader.ok());
  // Forgets the reads made while opening the file and the reader, so that only those of the seek
  // are judged.
  source.ranges.clear();
  ASSERT_TRUE(reader->seek(rows - 1).ok());
  // Pages before the row are passed over on a short read of their header alone.
  for (const auto& r : source.ranges) {
    for (const Page& p : pages) {
      // Picks data pages that end before the last one. The last data page holds the wanted row,
      // and its firstRow + rows equals the total, so the strict comparison leaves it out; the
      // dictionary page drops out by having no rows.
      bool skipped = p.rows > 0 && p.firstRow + p.rows < rows;
      if (skipped && r.offset >= p.offset && r.offset < p.end) {
        EXPECT_LE(r.length, 256) << r.offset;
      }
    }
  }
  // A read is matched to a page by its start alone, so one long read from the dictionary page
  // would pass the loop above. Requiring at least as many reads as pages rules that out.
  EXPECT_GE(source.ranges.size(), pages.size());
}

// Readers of one file share its kept page buffers: readers open at once each decode into their
// own, and a reader opened after others closed, over other columns or row groups, or started
// over by a seek, reads the same values as a fresh file would give.
TEST(ReaderTest, RowReadersOfOneFileNeverSeeEachOthersPages) {
  struct Collect : ValueSink {
    // Rows add up over several calls of read(), which lets a test stop a reader partway, use
    // another one and then go on.
    Rows rows;
    void bytes(size_t r, size_t c, std::string_view v) override { cell(r, c) = std::string(v); }
    void int32(size_t r, size_t c, int32_t v) override { cell(r, c) = std::to_string(v); }
    test::Cell& cell(size_t r, size_t c) { return rows[base + r][c]; }
    size_t base = 0;
    // Reads up to n rows (all when n is 0) of reader into rows.
    void read(RowReader& reader, size_t width, size_t n = 0) {
      // SIZE_MAX stands for no limit, so the loop then ends at end of file. A failed ASSERT in
      // here leaves only this function, not the test that called it.
      for (size_t left = n == 0 ? SIZE_MAX : n; left > 0;) {
        size_t batch = std::min<size_t>(left, 61);
        base = rows.size();
        rows.resize(base + batch, std::vector<test::Cell>(width));
        ReadCount got = reader.read(batch, *this);
        rows.resize(base + got.count);
        left -= got.count;
        if (isEof(got.error)) return;
        ASSERT_TRUE(got.error.ok()) << got.error.text();
      }
    }
  };
  const std::vector<ColumnRequest> kTitleID = {{"title"}, {"id"}};
  for (const char* name : {"duckdb-rowgroups.parquet", "arrow-rowgroups.parquet"}) {
    SCOPED_TRACE(name);
    auto o = openFixture(name);
    ASSERT_TRUE(o->file.ok());
    const ParquetFile& file = *o->file;
    ASSERT_GE(file.rowGroups().size(), 2u);
    const test::Fixture& f = fixture(name);
    Rows all = expectedRows(f.dataset, names(kAll));
    Rows titleID = expectedRows(f.dataset, names(kTitleID));
    auto n0 = static_cast<size_t>(file.rowGroups()[0].numRows);
    auto n1 = static_cast<size_t>(file.rowGroups()[1].numRows);
    // Row group 1 covers rows n0 to n0 + n1 of the whole-file list. The offsets are signed because
    // iterator arithmetic is.
    const auto at0 = static_cast<std::ptrdiff_t>(n0), at1 = static_cast<std::ptrdiff_t>(n0 + n1);
    Rows group0(all.begin(), all.begin() + at0);
    Rows group1(titleID.begin() + at0, titleID.begin() + at1);

    auto a = RowReader::open(file, 0, kAll);
    ASSERT_TRUE(a.ok());
    Collect gotA;
    // Stops halfway, so this reader is still in the middle of its row group while the next one
    // opens and reads.
    gotA.read(*a, kAll.size(), n0 / 2);
    {
      // Uses another row group, fewer columns and another column order, so a page buffer mixed up
      // between the two readers would give visibly wrong cells. It is destroyed at the end of the
      // block, before the first reader goes on.
      auto b = RowReader::open(file, 1, kTitleID);
      ASSERT_TRUE(b.ok());
      Collect gotB;
      gotB.read(*b, kTitleID.size());
      EXPECT_EQ(gotB.rows, group1);
    }
    // Adds the second half to the rows read earlier, so the comparison covers the values from
    // before and after the other reader's life.
    gotA.read(*a, kAll.size());
    EXPECT_EQ(gotA.rows, group0);
    a->close();

    auto c = RowReader::open(file, 0, kAll);
    ASSERT_TRUE(c.ok());
    // Goes to the last row and back to the first, so the full read that follows depends on the
    // reader starting its pages over correctly.
    ASSERT_TRUE(c->seek(static_cast<int64_t>(n0) - 1).ok());
    ASSERT_TRUE(c->seek(0).ok());
    Collect gotC;
    gotC.read(*c, kAll.size());
    EXPECT_EQ(gotC.rows, group0);
  }
}

// A scan reads only byte ranges inside the requested columns' chunks (and the footer).
TEST(ReaderTest, ProjectionReadsOnlyTheRequestedChunks) {
  CountingSource source(fixtureBytes("arrow-nested.parquet"));
  auto file = ParquetFile::open(source);
  ASSERT_TRUE(file.ok());
  // Index 4 is "title" in this file, as the list of chunk paths in
  // FooterGivesChunkPathsAndStatistics shows.
  const ColumnChunk& title = file->rowGroups()[0].columns[4];
  // A chunk with a dictionary page begins there, ahead of its data pages, so that offset is
  // preferred when it is present.
  int64_t start = title.dictionaryPageOffset.value_or(title.dataPageOffset);
  source.ranges.clear();
  auto got = readRows(*file, {{"title"}}, 64);
  ASSERT_TRUE(got.ok()) << got.error().text();
  // Without a recorded range the loop below would prove nothing.
  ASSERT_FALSE(source.ranges.empty());
  for (const auto& r : source.ranges) {
    EXPECT_GE(r.offset, start);
    EXPECT_LE(r.offset + r.length, start + title.totalCompressedSize);
  }
}

// A source that throws std::bad_alloc from its n-th read, standing in for an allocation that
// fails inside the reader: the failure comes back as the out-of-memory error.
class FailingSource : public RandomAccess {
 public:
  FailingSource(const std::string& bytes, int failAt) : mem_(bytes), failAt_(failAt) {}
  int64_t size() const override { return mem_.size(); }
  Error readAt(int64_t offset, std::span<char> buf) override {
    // Reads are counted from 1 and only the one numbered failAt_ throws; those before and after it
    // go through to the memory source.
    if (++reads_ == failAt_) throw std::bad_alloc();
    return mem_.readAt(offset, buf);
  }

 private:
  MemorySource mem_;
  int failAt_;
  int reads_ = 0;
};

TEST(ReaderTest, AllocationFailuresBecomeOutOfMemoryErrors) {
  std::string bytes = fixtureBytes("duckdb-gzip.parquet");
  // The second read falls within open, so open itself must turn the exception into an error.
  FailingSource atOpen(bytes, 2);
  auto file = ParquetFile::open(atOpen);
  ASSERT_FALSE(file.ok());
  EXPECT_TRUE(isOutOfMemory(file.error()));
  EXPECT_EQ(file.error().text(), "not enough memory to decode the Parquet data");

  // The fifth read has to come after open has finished and while rows are being read. If the
  // reader comes to need more or fewer reads, this number may have to move.
  FailingSource atRead(bytes, 5);
  auto opened = ParquetFile::open(atRead);
  ASSERT_TRUE(opened.ok());
  auto rows = readRows(*opened, {{"title"}}, 100);
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(isOutOfMemory(rows.error()));
  EXPECT_FALSE(isOutOfMemory(Error::msg("not a Parquet file")));
  // The kind decides, not the text.
  EXPECT_FALSE(isOutOfMemory(Error::msg("not enough memory to decode the Parquet data")));
}

}  // namespace
}  // namespace quillmere
