/*
 * Checks the catalog and plan writers against the decoders that read their output, and the source
 * reader against a table of broken texts. The writer tests compare whole texts, so a change in key
 * order, indentation or escaping fails them. The reader test compares whole messages, including
 * the position or the entry they name.
 */
#include "catalog_json.h"

#include <cstring>

#include <gtest/gtest.h>

#include "base/format.h"
#include "main/catalog.h"
#include "main/selection.h"
#include "maker_fixture.h"
#include "source_check.h"

namespace quillmere {
namespace {

using test::demoCatalogBytes;

// The writer gives back the committed demo catalog byte for byte (the generator's form).
TEST(CatalogJson, ReproducesTheDemoCatalog) {
  std::string bytes = demoCatalogBytes();
  Result<Catalog> c = decodeCatalog(bytes);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(catalogJson(*c), bytes);
}

// The plan file is the form the program reads back for the catalog it names.
TEST(PlanJson, IsAPlanForTheCatalog) {
  Result<Catalog> demo = decodeCatalog(demoCatalogBytes());
  ASSERT_TRUE(demo.ok());
  // The digest comes from the decoded demo catalog, so decodePlan below gets the same catalog that
  // the plan names.
  std::string plan = planJson(demo->Hash, {"first", "paper-pdf"});
  EXPECT_EQ(plan, format("{\n \"format\": 1,\n \"catalog\": \"%s\",\n \"groups\": [\n  "
                         "\"first\",\n  \"paper-pdf\"\n ]\n}\n",
                         demo->Hash));
  Result<Selection> s = decodePlan(*demo, plan);
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(s->Groups.at(1).get().ID, "paper-pdf");
}

TEST(ReadSourceText, SaysWhereTheTextBreaks) {
  // Comments are dropped both before the document and after a member, but the two slashes inside
  // the edition string must survive as text.
  Result<Catalog> ok = readSourceText(
      "// a comment\n{\"edition\": \"e // not a comment\", // one more\n \"groups\": []}");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->Edition, "e // not a comment");
  // Syntax errors give a line and column, both counted from 1. Columns count characters, not
  // bytes: in the third row each of the two accented letters takes two bytes, yet the stray x is
  // at column 19, not 21. In the 01 row the 0 is a complete number, so the error points at the 1
  // in column 14. Errors in well-formed JSON instead name the collection and file, or the
  // collection's position when it has no ID, as in "collection 2".
  const std::pair<const char*, const char*> bad[] = {
      {"{\"edition\": \"e\",\n \"groups\": [}", "line 2, column 13: expected a value"},
      {"{\"edition\": \"e\"\n \"groups\": []}",
       "line 2, column 2: expected \",\" or \"}\" after a member"},
      {"{\"edition\": \"\xc3\xa9\xc3\xa9\", x}",
       "line 1, column 19: expected a key in double quotes"},
      {"{\"edition\": \"e\",}", "line 1, column 17: a comma before a closing bracket"},
      {"{\"edition\": \"a\nb\"}",
       "line 1, column 15: a string holds a control character (a line break?); write it as an "
       "escape"},
      {"{\"edition\": 01}", "line 1, column 14: expected \",\" or \"}\" after a member"},
      {"{} {}", "line 1, column 4: text after the end of the document"},
      {"", "line 1, column 1: the document ends early; a bracket, brace or string is not closed"},
      {"{\"edition\": \"e\",\n",
       "line 2, column 1: the document ends early; a bracket, brace or string is not closed"},
      {R"({"groups": [{"id": "g", "files": [{"path": "g/f", "size": "3"}]}]})",
       "collection \"g\", file \"g/f\": json: cannot unmarshal string into field files.size of "
       "type int64"},
      {R"({"groups": [{"id": "g", "files": [{"path": "g/f", "size": -1}]}]})",
       "collection \"g\", file \"g/f\": size is negative"},
      {R"({"groups": [{"id": "g", "files": [{"path": "g/f", "sha256": "abc"}]}]})",
       "collection \"g\", file \"g/f\": sha256 is not 64 hexadecimal digits"},
      {R"({"groups": [{"id": "g"}, {"bytes": 3}]})", "collection 2: json: unknown field \"bytes\""},
      {R"({"groups": [{"id": "g", "tier": "1"}]})",
       "collection \"g\": json: cannot unmarshal string into field groups.tier of type int64"},
      {R"({"edition": "e", "extra": 1})", "json: unknown field \"extra\""},
      {R"([])", "json: cannot unmarshal array into field catalog of type object"},
  };
  for (const auto& [text, want] : bad) {
    SCOPED_TRACE(text);
    Result<Catalog> r = readSourceText(text);
    // Ends the test if a broken text was accepted, since the next line reads the error.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), want);
  }
}

}  // namespace
}  // namespace quillmere
