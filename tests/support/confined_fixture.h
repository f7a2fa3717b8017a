#pragma once
// The fixture of the ConfinedDir tests, run under each way the platform layer resolves names
// (confinementModes): a root with a folder, a sub-folder and two files, next to an "outside"
// canary folder that must be exactly as it was after each case.

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/confined_dir.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere::test {

class ConfinedFixture : public testing::TestWithParam<std::string> {
 public:
  // The cases' names end with the mode ("/Kernel").
  static std::string modeName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
  }

 protected:
  void SetUp() override {
    if (!useConfinementMode(GetParam())) GTEST_SKIP() << "this kernel has no openat2";
    root_ = tmp_.sub("root");
    outside_ = tmp_.sub("outside");
    std::filesystem::create_directories(root_ + "/dir/sub");
    std::filesystem::create_directories(outside_);
    writeFile(outside_ + "/secret.txt", "canary");
    writeFile(root_ + "/file.txt", "hello");
    writeFile(root_ + "/dir/inner.txt", "inner");
  }

  // Opens the root; after SetUp, once a fixture that adds entries has made them.
  void openRoot() {
    auto dir = ConfinedDir::open(root_);
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    dir_ = std::move(dir).value();
  }

  void TearDown() override {
    useConfinementMode("");
    if (outside_.empty()) return;
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(outside_))
      names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"secret.txt"}) << "the canary folder was changed";
    EXPECT_EQ(readFile(outside_ + "/secret.txt"), "canary");
  }

  TempDir tmp_;
  std::string root_, outside_;
  ConfinedDir dir_;
};

}  // namespace quillmere::test
