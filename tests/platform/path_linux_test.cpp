// The Linux layer's path rules ("/" separates, "/" is the root); the Windows layer's (drive
// letters, both separators, UNC shares) are tested in windows_test.cpp.
#include "platform/path.h"

#include <unistd.h>

#include <climits>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(PathTest, CleanRemovesEmptyDotAndClimbedElements) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a//b/./c/", "a/b/c"},
      {"/media/drive/", "/media/drive"},
      {"a/b/../../..", ".."},
      {"./.../..", "."},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(cleanPath(in), want) << "\"" << in << "\"";
}

TEST(PathTest, AbsoluteIsTakenAgainstTheWorkingDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  const std::pair<std::string, std::string> rows[] = {
      {"", here},
      {".", here},
      {"drive/../x", cleanPath(here + "/x")},
      {"/media//drive/.", "/media/drive"},
      {"/..", "/"},
  };
  for (const auto& [in, want] : rows) {
    Result<std::string> got = absolutePath(in);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, want) << "\"" << in << "\"";
  }
}

// One separator between the parts, also when the folder is the root.
TEST(PathTest, JoinPutsOneSeparatorBetween) {
  const std::tuple<const char*, const char*, const char*> rows[] = {
      {"/", "Library", "/Library"},
      {"/media/drive", "Library", "/media/drive/Library"},
      {"/media/drive/", "Library/Exports/a.txt", "/media/drive/Library/Exports/a.txt"},
      {"", "Library", "Library"},
      {"/media", "", "/media"},
  };
  for (const auto& [dir, name, want] : rows)
    EXPECT_EQ(joinPath(dir, name), want) << dir << " + " << name;
}

}  // namespace
}  // namespace quillmere
