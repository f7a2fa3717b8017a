/*
 * Checks how selectGroups turns a profile or a list of IDs into a Selection, and how readPlan does
 * so from a JSON plan file tied to a catalog by its hash. Both are run against one small catalog
 * whose tiers, trial flags and sizes make each expected set and sum easy to work out. Most cases
 * sit in tables that pair an input with the expected groups or the exact error text, so rewording
 * a message means changing its row here.
 */
#include "main/selection.h"

#include <gtest/gtest.h>

#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

// The single file holds all the bytes, so a selection has as many files as groups.
Group group(std::string id, int64_t tier, bool trial, int64_t bytes) {
  Group g;
  g.ID = std::move(id);
  g.Tier = tier;
  g.Trial = trial;
  g.Bytes = bytes;
  File f;
  f.Path = g.ID + "/f";
  f.Size = bytes;
  g.Files = {f};
  return g;
}

// The groups are deliberately not sorted by tier, so a result in tier order or in request order
// differs from one in catalog order.
Catalog catalog() {
  Catalog c;
  c.Hash = std::string(64, 'a');
  c.Groups = {
      group("first", 1, true, 10), group("big", 1, false, 20), group("paper-pdf", 3, false, 30),
      group("mid", 2, false, 40), group("Case", 2, false, 50),
      // Together beyond the signed 64-bit range; no profile reaches tier 9.
      group("huge1", 9, false, 6900000000000000000), group("huge2", 9, false, 6900000000000000000)};
  return c;
}

// Dereferences the result, so callers must first have checked that it is ok.
std::vector<std::string> ids(const Result<Selection>& s) {
  std::vector<std::string> out;
  for (const Group& g : s->Groups) out.push_back(g.ID);
  return out;
}

TEST(SelectGroups, ProfilesIdsAndCatalogOrder) {
  struct Row {
    std::string profile;
    std::vector<std::string> ids;
    std::vector<std::string> want;
    int64_t bytes;
  };
  // Profile names match in any case. trial goes by the flag, and the others by a highest tier:
  // Large takes tier 1, Extra Large adds tier 2 (10 + 20 + 40 + 50 = 120) and ULTRA adds tier 3
  // for 150. The row asking for paper-pdf before first still yields catalog order.
  const Row rows[] = {
      {"trial", {}, {"first"}, 10},
      {"Large", {}, {"first", "big"}, 30},
      {"Extra Large", {}, {"first", "big", "mid", "Case"}, 120},
      {"ULTRA", {}, {"first", "big", "paper-pdf", "mid", "Case"}, 150},
      {"", {"paper-pdf", "first"}, {"first", "paper-pdf"}, 40},
      {"", {"Case"}, {"Case"}, 50},
      // A total that would wrap negative stays at the largest count, which no drive offers.
      {"", {"huge1", "first", "huge2"}, {"first", "huge1", "huge2"}, INT64_MAX},
  };
  Catalog c = catalog();
  for (const Row& row : rows) {
    Result<Selection> s = selectGroups(c, row.profile, row.ids);
    ASSERT_TRUE(s.ok()) << row.profile << ": " << s.error().text();
    EXPECT_EQ(ids(s), row.want) << row.profile;
    EXPECT_EQ(s->Bytes, row.bytes);
    EXPECT_EQ(s->Files.size(), row.want.size());
  }
}

TEST(SelectGroups, ZeroTierIsAlwaysSelected) {
  Catalog c = catalog();
  // Only first is requested, yet the tier 0 group joins it, in last place because it was appended
  // to the catalog.
  c.Groups.push_back(group("always", 0, false, 1));
  Result<Selection> s = selectGroups(c, "", {"first"});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(ids(s), (std::vector<std::string>{"first", "always"}));
}

TEST(SelectGroups, Refusals) {
  // IDs are compared exactly, with no trimming or case folding, unlike profile names. A profile is
  // lowercased and its spaces become hyphens before the lookup, so a trailing space in "trial "
  // shows up as "trial-" in the message, and a tab is printed escaped.
  const std::tuple<std::string, std::vector<std::string>, std::string> rows[] = {
      {"", {"first", "first"}, "duplicate or empty collection ID"},
      {"", {"first", ""}, "duplicate or empty collection ID"},
      {"", {"FIRST"}, "plan includes unknown collections or is empty"},
      {"", {"first", " big"}, "plan includes unknown collections or is empty"},
      {"", {}, "plan includes unknown collections or is empty"},
      {"trial ", {}, "unknown profile \"trial-\""},
      {"Huge\t", {}, "unknown profile \"huge\\t\""},
  };
  Catalog c = catalog();
  for (const auto& [profile, list, want] : rows) {
    Result<Selection> s = selectGroups(c, profile, list);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), want);
  }
}

TEST(ReadPlan, FileRulesAndDecoding) {
  Catalog c = catalog();
  const std::string good = R"({"format":1,"catalog":")" + c.Hash + R"(","groups":["mid","first"]})";
  const std::string differ = "plan and catalog differ. Use the builder and plan from the same ZIP";
  // An empty second value means the plan is accepted. Blank space around the object, keys in
  // another case and a repeated key are allowed. The hash is compared with case, and a missing
  // format fails like a wrong one. Anything after the object counts as a differing plan, while
  // missing groups are treated like an empty list.
  const std::pair<std::string, std::string> rows[] = {
      {good, ""},
      {"\n  " + good + "\n\n\r\n\t", ""},
      {R"({"Format":1,"CATALOG":")" + c.Hash + R"(","groups":["mid"]})", ""},
      {R"({"format":1,"format":1,"catalog":")" + c.Hash + R"(","groups":["mid"]})", ""},
      {R"({"format":1,"catalog":")" + std::string(64, 'A') + R"(","groups":["mid"]})", differ},
      {R"({"format":2,"catalog":")" + c.Hash + R"(","groups":["mid"]})", differ},
      {R"({"catalog":")" + c.Hash + R"(","groups":["mid"]})", differ},
      {good + R"({"format":1})", differ},
      {good + " x", differ},
      {R"({"format":1,"catalog":")" + c.Hash + R"(","groups":[]})",
       "plan includes unknown collections or is empty"},
      {R"({"format":1,"catalog":")" + c.Hash + R"("})",
       "plan includes unknown collections or is empty"},
      {R"({"format":1,"catalog":")" + c.Hash + R"(","groups":["mid"],"note":"x"})",
       "json: unknown field \"note\""},
      {R"({"format":1,"catalog":")" + c.Hash + R"(","groups":"mid"})",
       "json: cannot unmarshal string into field groups of type array"},
      {"[1]", "json: cannot unmarshal array into plan of type object"},
      {"true", "json: cannot unmarshal bool into plan of type object"},
      {"", "EOF"},
  };
  test::TempDir dir;
  for (const auto& [text, want] : rows) {
    test::writeFile(dir.sub("plan.json"), text);
    Result<Selection> s = readPlan(c, dir.sub("plan.json"));
    if (want.empty()) {
      EXPECT_TRUE(s.ok()) << text << ": " << s.error().text();
    } else {
      // This must stop the test on success, since the next line reads the error.
      ASSERT_FALSE(s.ok()) << text;
      EXPECT_EQ(s.error().text(), want) << text;
    }
  }
  // Syntax errors keep the decoder's own text.
  test::writeFile(dir.sub("bad.json"), R"({"format":1,)");
  EXPECT_FALSE(readPlan(c, dir.sub("bad.json")).ok());
}

TEST(ReadPlan, SizeTypeAndMissingFile) {
  Catalog c = catalog();
  test::TempDir dir;
  std::string good = R"({"format":1,"catalog":")" + c.Hash + R"(","groups":["mid"]})";
  // Trailing spaces are valid in a plan, so padding changes only the size: 131072 bytes is the
  // largest accepted, and one more is refused.
  test::writeFile(dir.sub("exact.json"), good + std::string(131072 - good.size(), ' '));
  EXPECT_TRUE(readPlan(c, dir.sub("exact.json")).ok());
  test::writeFile(dir.sub("big.json"), good + std::string(131073 - good.size(), ' '));
  EXPECT_EQ(readPlan(c, dir.sub("big.json")).error().text(), "plan must be a small JSON file");
  // A directory is refused with the same message as an oversized file.
  EXPECT_EQ(readPlan(c, dir.path()).error().text(), "plan must be a small JSON file");
  Result<Selection> missing = readPlan(c, dir.sub("none.json"));
  // A missing file keeps its not-found error instead of the small-file message, so a caller can
  // tell the two apart.
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_EQ(missing.error().text(),
            test::sysFailure("open", dir.sub("none.json"), test::SysFailure::kNotFound).text());
}

}  // namespace
}  // namespace quillmere
