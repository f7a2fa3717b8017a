/*
 * Checks the paper-ID pattern and the helpers that read shards, against Parquet fixture files
 * opened as MemoryShard objects. The tests go from the coarse step to the fine one: which IDs are
 * well formed, which ID range a row group covers, how a scan walks one group's rows, and how a
 * single row is fetched by group and index. Each test asserts that the shard opened before
 * dereferencing its file, since a failed open leaves only the error text to report.
 */
#include "papers/shards.h"

#include <gtest/gtest.h>

#include "base/hexsum.h"
#include "papers/fixtures.h"

namespace quillmere {
namespace {

using test::MemoryShard;
using test::paperFixture;

TEST(PaperIDPatternTest, AcceptsExactlyTheTwoForms) {
  struct Case {
    const char* id;
    bool match;
  };
  // The accepted forms are four digits, a dot and four or five digits, or an archive name, a slash
  // and exactly seven digits. The archive is 1 to 36 letters, dots or hyphens and begins with a
  // letter, so 36 characters pass and 37 fail.
  const Case cases[] = {
      {"0707.3139", true},
      {"2301.00001", true},
      {"hep-th/9901001", true},
      {"math.AG/0501234", true},
      {"Q/1234567", true},
      {"a23456789012345678901234567890123456/1234567", false},   // digits in the archive part
      {"abcdefghijabcdefghijabcdefghijabcdef/1234567", true},    // 36 characters
      {"abcdefghijabcdefghijabcdefghijabcdefg/1234567", false},  // 37 characters
      {"0707.313", false},
      {"0707.313912", false},
      {"070.31390", false},
      {"0707.3139v2", false},
      {"hep-th/99010011", false},
      {"hep-th/990100", false},
      {"hep-th/990100a", false},
      {"-ep-th/9901001", false},
      {".ep/9901001", false},
      {"/9901001", false},
      {"hep_th/9901001", false},
      {"hep/th/9901001", false},
      {" 0707.3139", false},
      {"0707.3139 ", false},
      {"0707.3139\n", false},
      {"0707.3139 0707.3140", false},
      {"0707,3139", false},
      {"\xd9\xa0"
       "707.3139",
       false},  // a non-ASCII digit
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The match has to cover the whole string: a leading space, a trailing newline, a version
    // suffix or a second ID makes it fail.
    EXPECT_EQ(paperIDPattern.matches(c.id), c.match);
  }
}

TEST(IdBoundsTest, ReadsThePaperIdStatisticsOfEachRowGroup) {
  MemoryShard index(paperFixture("paper-index/index.parquet"));
  ASSERT_TRUE(index.file) << index.error.text();
  // Fatal on mismatch, because the loop below indexes exactly three groups.
  ASSERT_EQ(index.file->rowGroups().size(), 3u);
  const std::pair<const char*, const char*> want[] = {{"0704.0001", "0704.0256"},
                                                      {"2301.00001", "2301.00020"},
                                                      {"hep-th/9901001", "math.AG/0501234"}};
  for (size_t g = 0; g < 3; ++g) {
    IDRange b = idBounds(*index.file, g);
    // Bounds compare as text, not as numbers or dates: in group 2 "hep-th/9901001" is the lower
    // one because h sorts before m.
    EXPECT_EQ(b.lower, want[g].first);
    EXPECT_EQ(b.upper, want[g].second);
  }
}

// A shard whose ID sits inside a struct (path meta.paper_id), or that has no statistics at all,
// gives empty bounds.
TEST(IdBoundsTest, EmptyWithoutATopLevelPaperIdWithStatistics) {
  for (const char* rel : {"misc/nested-id.parquet", "paper-pdf/nostats-a.parquet"}) {
    SCOPED_TRACE(rel);
    MemoryShard shard(paperFixture(rel));
    ASSERT_TRUE(shard.file) << shard.error.text();
    // Empty bounds mean the range is unknown, so a caller must scan the group rather than skip it.
    IDRange b = idBounds(*shard.file, 0);
    EXPECT_EQ(b.lower, "");
    EXPECT_EQ(b.upper, "");
  }
}

// GoogleTest builds a new fixture object for each test, so cancelling ctx in one test does not
// reach the others.
class ScanGroupTest : public ::testing::Test {
 protected:
  MemoryShard index{paperFixture("paper-index/index.parquet")};
  Context ctx;
};

// The first row group holds exactly 256 rows, one full batch.
TEST_F(ScanGroupTest, VisitsEveryRowOfAFullBatchInOrder) {
  ASSERT_TRUE(index.file) << index.error.text();
  std::vector<std::string> ids;
  auto stopped = scanGroup<paperRef>(ctx, *index.file, 0, [&](int64_t row, const paperRef& r) {
    // Compared before the append, so the expected index starts at 0 and ends at 255.
    EXPECT_EQ(row, static_cast<int64_t>(ids.size()));
    ids.emplace_back(r.ID);
    return false;
  });
  ASSERT_TRUE(stopped.ok()) << stopped.error().text();
  // The result has two layers: ok() tells that no error occurred, and the value tells whether the
  // visitor ended the scan. Here the rows simply ran out.
  EXPECT_FALSE(*stopped);
  ASSERT_EQ(ids.size(), 256u);
  EXPECT_EQ(ids.front(), "0704.0001");
  EXPECT_EQ(ids.back(), "0704.0256");
}

TEST_F(ScanGroupTest, AVisitorThatStopsEndsTheScan) {
  ASSERT_TRUE(index.file) << index.error.text();
  int visits = 0;
  auto stopped = scanGroup<description>(ctx, *index.file, 1, [&](int64_t, const description& d) {
    ++visits;
    EXPECT_EQ(d.ID, "2301.00001");
    EXPECT_EQ(d.Title, "Über die Quantenmechanik der Stöße");
    EXPECT_EQ(d.Abstract, "Eine Studie.");
    // Returning true stops the scan at once; the group has further rows, so a second visit would
    // show up in the count.
    return true;
  });
  ASSERT_TRUE(stopped.ok()) << stopped.error().text();
  EXPECT_TRUE(*stopped);
  EXPECT_EQ(visits, 1);
}

TEST_F(ScanGroupTest, ACancelledContextVisitsNothing) {
  ASSERT_TRUE(index.file) << index.error.text();
  // Cancelled before the scan starts, so the context has to be checked before the first batch is
  // visited, not only between batches.
  ctx.cancel();
  int visits = 0;
  auto stopped = scanGroup<listing>(ctx, *index.file, 0, [&](int64_t, const listing&) {
    ++visits;
    return false;
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(isCanceled(stopped.error()));
  EXPECT_EQ(stopped.error().text(), "context canceled");
  EXPECT_EQ(visits, 0);
}

TEST_F(ScanGroupTest, AShardWithoutTheColumnGivesTheReadersError) {
  MemoryShard pdf(paperFixture("paper-pdf/pdf-000.parquet"));
  // The shard itself opens well; the error comes only when the scan asks for a column that this
  // kind of shard does not have.
  ASSERT_TRUE(pdf.file) << pdf.error.text();
  auto stopped =
      scanGroup<listing>(ctx, *pdf.file, 0, [](int64_t, const listing&) { return false; });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().text(), "column \"title\" not found");
}

TEST(RowAtTest, ReadsTheFullRecordAtARowOfItsGroup) {
  MemoryShard shard(paperFixture("paper-pdf/pdf-003.parquet"));
  ASSERT_TRUE(shard.file) << shard.error.text();
  // Group and row both count from zero, and the row is relative to its group: this is the second
  // row of the second group.
  auto row = rowAt<pdfRow>(*shard.file, 1, 1);
  ASSERT_TRUE(row.ok()) << row.error().text();
  EXPECT_EQ(row->ID, "0707.3139");
  EXPECT_EQ(row->Version, 3);
  EXPECT_TRUE(row->Content.starts_with("%PDF-1.4\n% second v3\n"));
  // The prefix check covers only the start of the content; hashing it against the stored sum shows
  // that all of it was read.
  EXPECT_EQ(hexsum(row->Content), row->SHA);

  MemoryShard text(paperFixture("paper-text/text-000.parquet"));
  ASSERT_TRUE(text.file) << text.error.text();
  auto t = rowAt<textRow>(*text.file, 1, 0);
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(t->ID, "hep-th/9901001");
  EXPECT_EQ(t->Text, "\\title{String duality}\n");
  EXPECT_EQ(hexsum(t->Text), t->SHA);
}

TEST(RowAtTest, NoRowAtTheIndexIsAnError) {
  MemoryShard shard(paperFixture("paper-pdf/pdf-003.parquet"));
  ASSERT_TRUE(shard.file) << shard.error.text();
  // Group 0 has two rows: the index just past them reads nothing, a later one fails the seek.
  auto atEnd = rowAt<pdfRow>(*shard.file, 0, 2);
  ASSERT_FALSE(atEnd.ok());
  // A read that yields no row must become an error, not an empty record.
  EXPECT_TRUE(isUnexpectedEof(atEnd.error()));
  auto past = rowAt<pdfRow>(*shard.file, 0, 5);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(), "row 5 is past the end of the row group (2 rows)");
}

}  // namespace
}  // namespace quillmere
