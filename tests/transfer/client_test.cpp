/*
 * Checks how trust for TLS connections is chosen and refused, without making a request. The first
 * test hands systemCaStore a probe that answers from a made-up set of paths, so the result does
 * not depend on the machine. The second puts real files in a temporary folder and compares the
 * exact text of the error from checkTrustStore, where an empty text means the store was accepted.
 */
#include "transfer/client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "support/temp_dir.h"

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
  // Files come before the folder: /etc/ssl/certs is chosen only when no bundle exists. In the
  // second row the debian path is missing, so the fedora bundle must be the answer and also the
  // last path asked for.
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
      EXPECT_EQ(asked.back(), c.file);
    }
  }
}

// A store that cannot work is refused before any request, naming what was looked at.
TEST(TrustStore, UnusableStoresAreRefusedWithWhatToDo) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp.sub("certs"));
  // A header line alone is enough for the check, which is expected to accept the file without a
  // usable certificate in it.
  test::writeFile(tmp.sub("bundle.pem"), "-----BEGIN CERTIFICATE-----\n");
  test::writeFile(tmp.sub("empty.pem"), "");
  const std::string missing = tmp.sub("missing.pem");
  const CaStore none, found{tmp.sub("bundle.pem"), ""};
  const std::string fix =
      "Install the system's CA certificates, or set SSL_CERT_FILE to a PEM bundle of trusted "
      "authorities (a folder in SSL_CERT_DIR needs them under hashed names, as openssl rehash "
      "makes)";
  const std::string windowsFix =
      "Set SSL_CERT_FILE to a PEM bundle of trusted authorities, or unset it to use the Windows "
      "certificate store";
  struct Case {
    std::string file, dir;
    CaStore system;
    // False stands for a platform with its own certificate store: then no system store is
    // required, SSL_CERT_DIR is ignored, and the advice is windowsFix.
    bool systemNeeded;
    std::string error;  // empty: accepted
  } cases[] = {
      {tmp.sub("bundle.pem"), tmp.sub("certs"), none, true, ""},
      {"", "", found, true, ""},
      {"", "", none, false, ""},
      {missing, "", found, true,
       format("cannot read SSL_CERT_FILE %q (it does not exist). %s", missing, fix)},
      {tmp.sub("certs"), "", found, true,
       format("cannot read SSL_CERT_FILE %q (it is a folder). %s", tmp.sub("certs"), fix)},
      {tmp.sub("empty.pem"), "", none, true, ""},  // trusts nothing: the TLS library says so
      {missing, "", none, false,
       format("cannot read SSL_CERT_FILE %q (it does not exist). %s", missing, windowsFix)},
      {"", missing, found, true,
       format("cannot read SSL_CERT_DIR %q (it does not exist). %s", missing, fix)},
      {"", tmp.sub("bundle.pem"), found, true,
       format("cannot read SSL_CERT_DIR %q (it is not a folder). %s", tmp.sub("bundle.pem"), fix)},
      {"", missing, none, false, ""},  // Schannel has no certificate folder to read
      {"", "", none, true,
       "no trusted certificate authorities found (SSL_CERT_FILE and SSL_CERT_DIR are unset, "
       "and none of /etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt, "
       "/etc/ssl/ca-bundle.pem, /etc/ssl/cert.pem or the folder /etc/ssl/certs exists). " +
           fix},
  };
  for (const Case& c : cases) {
    // Names the failing row by its two settings.
    SCOPED_TRACE(c.file + " | " + c.dir);
    // Explicit settings outrank the system store: a usable found does not rescue a missing
    // SSL_CERT_FILE.
    Error e = checkTrustStore(c.file, c.dir, c.system, c.systemNeeded);
    EXPECT_EQ(e.text(), c.error);
  }
}

}  // namespace
}  // namespace quillmere
