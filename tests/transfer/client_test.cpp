#include "transfer/client.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quillmere {
namespace {

constexpr const char* kDebian = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kFedora = "/etc/pki/tls/certs/ca-bundle.crt";
constexpr const char* kSuse = "/etc/ssl/ca-bundle.pem";
constexpr const char* kAlpine = "/etc/ssl/cert.pem";
constexpr const char* kDir = "/etc/ssl/certs";

// Which store one executable picks on a machine where exactly these paths exist.
TEST(CaStore, ProbesTheUsualLocationsInOrder) {
  struct Case {
    std::set<std::string> present;
    std::string file, dir;
  };
  const std::vector<Case> cases = {
      {{kDebian, kDir, kFedora, kSuse, kAlpine}, kDebian, ""},
      {{kFedora, kSuse, kAlpine, kDir}, kFedora, ""},
      {{kSuse, kAlpine}, kSuse, ""},
      {{kAlpine, kDir}, kAlpine, ""},
      {{kDir}, "", kDir},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    CaStore store = findCaStore(nullptr, "", true, [&](const std::string& path) {
      asked.push_back(path);
      return c.present.count(path) > 0;
    });
    EXPECT_EQ(store.file, c.file) << asked.size() << " paths probed";
    EXPECT_EQ(store.dir, c.dir);
    // Nothing past the first find is looked at.
    if (!c.file.empty()) {
      EXPECT_EQ(asked.back(), c.file);
    }
  }
}

TEST(CaStore, EnvironmentWinsAndNothingIsProbed) {
  struct Case {
    const char* file;
    const char* dir;
  };
  for (Case c : {Case{"/tmp/ca.pem", nullptr}, Case{nullptr, "/tmp/certs"},
                 Case{"/tmp/ca.pem", "/tmp/certs"}, Case{"", "/tmp/certs"}}) {
    CaStore store = findCaStore(c.file, c.dir, true, [](const std::string& path) {
      ADD_FAILURE() << "probed " << path;
      return true;
    });
    EXPECT_EQ(store.file, c.file == nullptr ? "" : c.file);
    EXPECT_EQ(store.dir, c.dir == nullptr ? "" : c.dir);
  }
}

TEST(CaStore, NoProbeLeavesTheLibraryDefault) {
  CaStore store = findCaStore(nullptr, nullptr, false, [](const std::string& path) {
    ADD_FAILURE() << "probed " << path;
    return true;
  });
  EXPECT_TRUE(store.file.empty());
  EXPECT_TRUE(store.dir.empty());
}

}  // namespace
}  // namespace quillmere
