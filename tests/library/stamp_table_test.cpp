#include "library/stamp_table.h"

#include <string>

#include <gtest/gtest.h>

#include "base/format.h"

namespace quillmere {
namespace {

// Thousands of paths across many growths of the index, each found with what was put last;
// a prefix of a held path, or a path never put, is not found.
TEST(StampTableTest, FindsWhatWasPutLastForEveryPath) {
  StampTable t;
  EXPECT_FALSE(t.find("a"));
  constexpr int kPaths = 5000;
  for (int i = 0; i < kPaths; ++i) {
    t.put(format("g/d%d/f%d.bin", i % 7, i), std::string(64, 'a'), i, 1000 + i);
  }
  for (int i = 0; i < kPaths; i += 3) {
    t.put(format("g/d%d/f%d.bin", i % 7, i), i % 2 ? std::string(64, 'b') : std::string(64, 'a'),
          i + 1, -i);
  }
  EXPECT_EQ(t.size(), static_cast<size_t>(kPaths));
  for (int i = 0; i < kPaths; ++i) {
    SCOPED_TRACE(i);
    auto s = t.find(format("g/d%d/f%d.bin", i % 7, i));
    ASSERT_TRUE(s);
    bool again = i % 3 == 0;
    EXPECT_EQ(s->hash, std::string(64, again && i % 2 ? 'b' : 'a'));
    EXPECT_EQ(s->size, again ? i + 1 : i);
    EXPECT_EQ(s->modified, again ? -i : 1000 + i);
  }
  EXPECT_FALSE(t.find("g/d0/f0.bi"));
  EXPECT_FALSE(t.find("g/d1/f7.bin"));  // f7 is in d0
  EXPECT_FALSE(t.find(""));
}

// Views handed out stay valid while the table grows, and texts longer than the arena's blocks
// (a journal line may hold a path of tens of kilobytes) are held whole.
TEST(StampTableTest, ViewsOutliveLaterPutsAndLongTextsStandWhole) {
  StampTable t;
  const std::string longPath = "g/" + std::string(70000, 'p'), longHash(20000, 'h');
  t.put("g/first", std::string(64, 'f'), 1, 2);
  const StampTable::View first = *t.find("g/first");
  t.put(longPath, longHash, 3, 4);
  t.put("g/empty", "", 0, 0);
  for (int i = 0; i < 3000; ++i) t.put(format("g/%d", i), std::string(64, 'x'), i, i);
  EXPECT_EQ(first.hash, std::string(64, 'f'));
  auto held = t.find(longPath);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->hash, longHash);
  EXPECT_EQ(t.find("g/empty")->hash, "");
  EXPECT_EQ(t.find("g/2999")->size, 2999);
}

// A stamp referred to keeps pointing at the caller's texts, and a later put or refer of the
// same path takes the place of the earlier one either way.
TEST(StampTableTest, ReferredTextsAreHeldWhereTheyStand) {
  StampTable t;
  const std::string path = "g/a", hash(64, 'a');
  t.refer(path, hash, 1, 2);
  EXPECT_EQ(t.find("g/a")->hash.data(), hash.data());
  t.put("g/a", std::string(64, 'b'), 3, 4);
  auto copied = t.find(path);
  EXPECT_EQ(copied->hash, std::string(64, 'b'));
  EXPECT_EQ(copied->size, 3);
  t.refer(path, hash, 5, 6);
  auto again = t.find("g/a");
  EXPECT_EQ(again->hash.data(), hash.data());
  EXPECT_EQ(again->modified, 6);
  EXPECT_EQ(t.size(), 1u);
}

}  // namespace
}  // namespace quillmere
