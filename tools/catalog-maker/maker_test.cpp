#include "maker.h"

#include <map>

#include <gtest/gtest.h>

#include "base/format.h"
#include "main/catalog.h"
#include "main/selection.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

std::string demoCatalogBytes() { return test::readFile(test::sourceRoot() + "/catalog/demo.json"); }

// The writer gives back the committed demo catalog byte for byte (the generator's form).
TEST(CatalogJson, ReproducesTheDemoCatalog) {
  std::string bytes = demoCatalogBytes();
  Result<Catalog> c = decodeCatalog(bytes);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(catalogJson(*c), bytes);
}

// A source description of the demo catalog (its files less what is measured), measured from a
// table of the catalog's own sizes and digests, gives the catalog again.
TEST(MeasureCatalog, FillsSizesDigestsAndByteCounts) {
  Result<Catalog> demo = decodeCatalog(demoCatalogBytes());
  ASSERT_TRUE(demo.ok());
  std::map<std::string, Measured> served;
  Catalog source = *demo;
  for (Group& g : source.Groups) {
    g.Bytes = 0;
    for (File& f : g.Files) {
      served[f.URL] = {f.Size, f.SHA};
      for (const std::string& m : f.Mirrors) served[m] = {f.Size, f.SHA};
      f.Size = 0;
      f.SHA.clear();
    }
  }
  int calls = 0;
  Measure measure = [&](const std::string& url) -> Result<Measured> {
    ++calls;
    return served.at(url);
  };
  ASSERT_TRUE(measureCatalog(source, measure, true).ok());
  EXPECT_EQ(calls, static_cast<int>(served.size()));
  EXPECT_EQ(catalogJson(source), demoCatalogBytes());
}

TEST(MeasureCatalog, RefusesAMirrorWithOtherBytesAndWrapsMeasuringErrors) {
  Result<Catalog> parsed = readSource(R"({"edition": "e", "groups": [{"id": "a", "files": [
      {"path": "a/x", "url": "https://p/a/x", "mirrors": ["https://m/a/x"], "source": 0}]}]})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  Catalog c = *parsed;
  Measure mismatch = [](const std::string& url) -> Result<Measured> {
    return Measured{url == "https://p/a/x" ? 3 : 4, std::string(64, 'a')};
  };
  EXPECT_EQ(measureCatalog(c, mismatch, true).text(), "mirror https://m/a/x differs from https://p/a/x");
  EXPECT_TRUE(measureCatalog(c, mismatch, false).ok());
  EXPECT_EQ(c.Groups[0].Bytes, 3);

  Measure missing = [](const std::string&) -> Result<Measured> { return Error::server(404, {}); };
  Error e = measureCatalog(c, missing, false);
  EXPECT_EQ(e.text(), "cannot measure https://p/a/x (publisher returned HTTP 404)");
  ASSERT_TRUE(findServerError(e).has_value());
  EXPECT_EQ(findServerError(e)->code, 404);
}

TEST(ReadSource, ReadsEveryFieldAndRefusesWhatItDoesNotKnow) {
  Result<Catalog> c = readSource(R"({"Edition": "ed", "groups": [{"id": "g", "title": "T", "note": "N",
      "use": "U", "tier": 2, "section": "papers", "trial": true,
      "files": [{"path": "g/f", "url": "https://h/g/f", "mirrors": ["https://m/g/f"], "source": 1, "name": "F"}],
      "sources": [{"name": "s0", "url": "u0", "rights": "r0", "version": "v0"}, {"name": "s1"}]}]})");
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->Edition, "ed");
  const Group& g = c->Groups.at(0);
  EXPECT_EQ(g.ID + g.Title + g.Note + g.Use + g.Section, "gTNUpapers");
  EXPECT_EQ(g.Tier, 2);
  EXPECT_TRUE(g.Trial);
  const File& f = g.Files.at(0);
  EXPECT_EQ(f.Path + " " + f.URL + " " + f.Mirrors.at(0) + " " + f.Name, "g/f https://h/g/f https://m/g/f F");
  EXPECT_EQ(f.Source, 1);
  EXPECT_EQ(g.Sources.at(0).Rights + g.Sources.at(0).Version + g.Sources.at(1).Name, "r0v0s1");

  const struct {
    const char* json;
    const char* error;
  } bad[] = {
      {R"({"edition": "e", "groups": [{"id": "g", "files": [{"path": "g/f", "size": 3}]}]})",
       "json: unknown field \"size\""},
      {R"({"groups": [{"id": "g", "bytes": 3}]})", "json: unknown field \"bytes\""},
      {R"({"edition": "e", "extra": 1})", "json: unknown field \"extra\""},
      {R"({"groups": {"id": "g"}})", "json: cannot unmarshal object into field groups of type array"},
      {R"({"groups": ["g"]})", "json: cannot unmarshal string into field groups of type object"},
      {R"([])", "json: cannot unmarshal array into field catalog of type object"},
  };
  for (const auto& b : bad) {
    Result<Catalog> r = readSource(b.json);
    ASSERT_FALSE(r.ok()) << b.json;
    EXPECT_EQ(r.error().text(), b.error) << b.json;
  }
  EXPECT_FALSE(readSource(R"({"edition": )").ok());
}

// The plan file is the form the program reads back for the catalog it names.
TEST(PlanJson, IsAPlanForTheCatalog) {
  Result<Catalog> demo = decodeCatalog(demoCatalogBytes());
  ASSERT_TRUE(demo.ok());
  std::string plan = planJson(demo->Hash, {"first", "paper-pdf"});
  EXPECT_EQ(plan, format("{\n \"format\": 1,\n \"catalog\": \"%s\",\n \"groups\": [\n  \"first\",\n  \"paper-pdf\"\n ]\n}\n",
                         demo->Hash));
  Result<Selection> s = decodePlan(*demo, plan);
  ASSERT_TRUE(s.ok()) << s.error().text();
  ASSERT_EQ(s->Groups.size(), 2u);
  EXPECT_EQ(s->Groups[1].ID, "paper-pdf");
}

}  // namespace
}  // namespace quillmere
