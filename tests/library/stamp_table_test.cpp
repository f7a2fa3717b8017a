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

}  // namespace
}  // namespace quillmere
