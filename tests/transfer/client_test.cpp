/*
 * Runs the certificate store search against imagined machines. A callback answers from a set of
 * paths instead of the disk and records each question, so both the choice and the point where
 * probing stops can be checked.
 */
#include "transfer/client.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quillmere {
namespace {

// Which store one executable picks on a machine where exactly these paths exist.
TEST(SystemCaStore, ProbesTheUsualLocationsInOrder) {
  const std::string debian = "/etc/ssl/certs/ca-certificates.crt";
  const std::string fedora = "/etc/pki/tls/certs/ca-bundle.crt";
  const std::string suse = "/etc/ssl/ca-bundle.pem";
  const std::string alpine = "/etc/ssl/cert.pem";
  const std::string dir = "/etc/ssl/certs";
  struct Case {
    std::set<std::string> present;
    std::string file, dir;
  };
  // The sets carry no order, so precedence comes from the code under test. A bundle file wins over
  // the folder, which is expected only when no file is present.
  const std::vector<Case> cases = {
      {{debian, dir, fedora, suse, alpine}, debian, ""},
      {{fedora, suse, alpine, dir}, fedora, ""},
      {{suse, alpine}, suse, ""},
      {{alpine, dir}, alpine, ""},
      {{dir}, "", dir},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    CaStore store = systemCaStore([&](const std::string& path) {
      asked.push_back(path);
      return c.present.count(path) > 0;
    });
    EXPECT_EQ(store.file, c.file) << asked.size() << " paths probed";
    EXPECT_EQ(store.dir, c.dir);
    // Nothing past the first find is looked at.
    if (!c.file.empty()) {
      // With suse and alpine present, the last path asked must be suse.
      EXPECT_EQ(asked.back(), c.file);
    }
  }
}

}  // namespace
}  // namespace quillmere
