/*
 * Checks the JSON helpers in both directions: strings written as escaped literals, and parsed
 * simdjson values that are named by type or read as int64_t, besides the lookup of field names.
 * Error texts are compared whole, so a change of wording fails here.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(Json, MatchFieldPrefersExactThenAnyCase) {
  EXPECT_EQ(matchField("sha256", {"path", "sha256"}), 1);
  EXPECT_EQ(matchField("SHA256", {"path", "sha256"}), 1);
  // The result is an index into the list. "path" at 0 would match with case ignored, yet the exact
  // "Path" at 1 wins although it stands later.
  EXPECT_EQ(matchField("Path", {"path", "Path"}), 1);
  EXPECT_EQ(matchField("count", {"path", "sha256"}), -1);
}

TEST(Json, StringWriterEscapesForSafeEmbedding) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\", "\"a\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"\x7f \xc3\xa9", "\"\x7f \xc3\xa9\""},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    appendJsonString(out, in);
    EXPECT_EQ(out, want);
  }
}

TEST(Json, TypeNamesOfEveryKindOfValue) {
  simdjson::dom::parser parser;
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "object"},
      {"[]", "array"},
      {"\"x\"", "string"},
      {"true", "bool"},
      {"null", "null"},
      {"-1", "number"},
      {"18446744073709551615", "number"},
      {"0.5", "number"},
  };
  for (const auto& [doc, want] : cases) {
    EXPECT_STREQ(jsonTypeName(parser.parse(std::string(doc)).value()), want) << doc;
  }
}

TEST(Json, IntegersMustBeWholeAndInRange) {
  simdjson::dom::parser parser;
  const std::pair<const char*, const char*> bad[] = {
      {"1.0", "json: cannot unmarshal number 1.0 into field size of type int64"},
      {"1e3", "json: cannot unmarshal number 1000.0 into field size of type int64"},
      {"9223372036854775808",
       "json: cannot unmarshal number 9223372036854775808 into field size of type int64"},
      {"\"5\"", "json: cannot unmarshal string into field size of type int64"},
  };
  for (const auto& [doc, want] : bad) {
    // 7 is a marker: a refused value must leave the output untouched. 1e3 is reported as 1000.0,
    // so the message shows the parsed double and not the source text.
    int64_t out = 7;
    Error e = jsonInt(parser.parse(std::string(doc)).value(), "size", out);
    EXPECT_EQ(e.text(), want) << doc;
    EXPECT_EQ(out, 7);
  }
  int64_t out = 0;
  // The lowest int64_t is still in range, whereas 9223372036854775808 above is one past the
  // highest.
  EXPECT_TRUE(jsonInt(parser.parse(std::string("-9223372036854775808")).value(), "size", out).ok());
  EXPECT_EQ(out, INT64_MIN);
}

}  // namespace
}  // namespace quillmere
