/*
 * Fixes the exact bytes of the CSV output, first for single fields and then for whole records
 * built from them. Both functions append to the caller's string.
 */
#include "guide/csv.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(CsvTest, QuotesExactlyWhereTheFormatAsks) {
  struct Case {
    std::string field;
    std::string written;
  };
  // A leading space of any width forces quotes, a trailing one does not. Inner quotes are doubled,
  // so a lone quote becomes four. The field \. is quoted only when it is the whole field.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"trailing space ", "trailing space "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rinside", "\"cr\rinside\""},
      {" leading space", "\" leading space\""},
      {"\tleading tab", "\"\tleading tab\""},
      {"\xc2\xa0no-break space first", "\"\xc2\xa0no-break space first\""},
      {"\xe3\x80\x80ideographic space first", "\"\xe3\x80\x80ideographic space first\""},
      {"\xe2\x80\xa8line separator first", "\"\xe2\x80\xa8line separator first\""},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"x\\.", "x\\."},
      {"\xff invalid first byte", "\xff invalid first byte"},
      {"caf\xc3\xa9 \xc2\xb7 Unicode", "caf\xc3\xa9 \xc2\xb7 Unicode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::string out;
    appendCsvField(out, c.field);
    EXPECT_EQ(out, c.written);
  }
}

TEST(CsvTest, RecordSeparatesWithCommasAndEndsWithOneLineFeed) {
  std::string out;
  // The last field is empty, so the record ends in a comma before its line feed.
  appendCsvRecord(out, {"a", "", "b,c", ""});
  appendCsvRecord(out, {"x"});
  EXPECT_EQ(out, "a,,\"b,c\",\nx\n");
}

}  // namespace
}  // namespace quillmere
