// The built program's fetch run against a local publisher on the port its test catalog names
// (tests/fixtures/catalogs/fetch.json): a whole run, an interrupted one and a killed one, each
// followed by a run that resumes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "base/format.h"
#include "base/hexsum.h"
#include "base/text.h"
#include "support/publisher.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

constexpr int kPort = 18443;  // the catalog's; the tests hold a CTest resource lock on it

class FetchProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    big_ = std::string(3 << 20, '\0');
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
    ASSERT_EQ(hexsum(big_), "57d03ebd15273934dda34cb219c99da92d7d84ab75d4115430430d7ce633424c");
    pub_.serve("/e2e/big.bin", big_);
    pub_.serve("/e2e/small.txt", "hello quillmere\n");
  }

  // The fetch run; with a wrapper (a program and its arguments), that program is started and
  // given the fetch run's command line after its own arguments.
  test::ProgramResult fetch(std::vector<test::ProgramRun::Signal> signals = {},
                            std::vector<std::string> wrapper = {}) {
    test::ProgramRun run;
    run.args = std::move(wrapper);
    run.args.push_back(test::buildRoot() + "/e2e/fetch/quillmere");
    for (const char* arg : {"fetch", "--only", "e2e", "--yes", "--jobs", "1", "--dir"}) {
      run.args.emplace_back(arg);
    }
    run.args.push_back(dir_.path());
    run.program = run.args.front();
    run.args.erase(run.args.begin());
    run.signals = std::move(signals);
    return test::runProgram(run);
  }

  std::string partial() const { return dir_.sub("Library/e2e/big.bin.part"); }

  // A run after an interrupted or killed one resumes the big file from what it kept.
  void expectResume(size_t held) {
    EXPECT_EQ(std::filesystem::file_size(partial()), held);
    pub_.clear();
    test::ProgramResult r = fetch();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(
        format("\n2 of 2 ready. 0 reused from the verification log. %s received.\n"
               "Ready. Open Library/START.html and run verify to reread the files from disk.\n",
               human(static_cast<int64_t>(big_.size() - held + 16)))))
        << r.out;
    EXPECT_EQ(test::readFile(dir_.sub("Library/e2e/big.bin")), big_);
    EXPECT_FALSE(std::filesystem::exists(partial()));
    std::vector<test::LoggedRequest> log = pub_.log("/e2e/big.bin");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("Range"), format("bytes=%d-", held));
  }

  test::TempDir dir_;
  test::Publisher pub_{kPort};
  std::string big_;
};

TEST_F(FetchProgramTest, FetchesTheSelectionAndARerunReusesIt) {
  test::ProgramResult r = fetch();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const int64_t big = static_cast<int64_t>(big_.size()), small = 16;
  std::string tail =
      "\nOffline guide   " + dir_.path() + "/Library/START.html\n\n" +
      format(
          "  [1/2]  %s  e2e/big.bin\n"
          "  [2/2]  %s  e2e/small.txt\n"
          "\n2 of 2 ready. 0 reused from the verification log. %s received.\n",
          human(big), human(small), human(big + small)) +
      "Ready. Open Library/START.html and run verify to reread the files from disk.\n";
  EXPECT_TRUE(r.out.ends_with(tail)) << r.out;
  EXPECT_EQ(test::readFile(dir_.sub("Library/e2e/big.bin")), big_);
  EXPECT_EQ(test::readFile(dir_.sub("Library/e2e/small.txt")), "hello quillmere\n");

  pub_.clear();
  r = fetch();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(
      "\n2 of 2 ready. 2 reused from the verification log. " + human(0) +
      " received.\n"
      "Ready. Open Library/START.html and run verify to reread the files from disk.\n"))
      << r.out;
  EXPECT_TRUE(pub_.log().empty());
}

TEST_F(FetchProgramTest, CtrlCPausesAndTheNextRunResumes) {
  pub_.fault("/e2e/big.bin", "{\"stall_after\":1048576,\"stall\":30}");
  test::ProgramResult r = fetch({{SIGINT, 200, false, partial(), 1048576}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nQuillmere: paused. Run the same command again to resume\n");
  EXPECT_TRUE(r.out.ends_with("\n0 of 2 ready. 0 reused from the verification log. " +
                              human(1048576) + " received.\n"))
      << r.out;
  expectResume(1048576);
}

// Killed while the publisher pauses mid-buffer: every byte that arrived is in the partial file.
TEST_F(FetchProgramTest, KilledRunLeavesNoLockAndTheNextRunResumes) {
  pub_.fault("/e2e/big.bin", "{\"stall_after\":2000000,\"stall\":30}");
  test::ProgramResult r = fetch({{SIGKILL, 200, false, partial(), 2000000}});
  EXPECT_EQ(r.status, 128 + SIGKILL);
  expectResume(2000000);
}

// The trust store that a machine without the test's authority has. SSL_CERT_FILE names the
// publisher's authority in this process, so each run sets or unsets it for the program.
constexpr char kStoreFix[] =
    "Install the system's CA certificates, or set SSL_CERT_FILE to a PEM bundle of trusted "
    "authorities (a folder in SSL_CERT_DIR needs them under hashed names, as openssl rehash "
    "makes)";

// A store that cannot work stops the run before any connection; an authority that does not
// vouch for the publisher fails each file at once, without a retry, saying what to do.
TEST_F(FetchProgramTest, TrustProblemsEndTheRunAtOnceWithWhatToDo) {
  const std::string missing = dir_.sub("missing.pem");
  test::ProgramResult r =
      fetch({}, {"/usr/bin/env", "-u", "SSL_CERT_DIR", "SSL_CERT_FILE=" + missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, format("\nQuillmere: cannot read SSL_CERT_FILE %q (it does not exist). %s\n",
                          missing, kStoreFix));
  EXPECT_TRUE(pub_.log().empty());

  // Another authority (publisher.py makes one beside its own), and none at all.
  const std::string other =
      std::filesystem::path(std::getenv("SSL_CERT_FILE")).parent_path().string() + "/other-ca.pem";
  const std::string advice =
      ". Check the system clock and the address, or trust the publisher's authority in the "
      "system's certificate store or with SSL_CERT_FILE set to a PEM bundle\n";
  struct Case {
    std::string file, words;
  } cases[] = {
      {other, "SSL certificate problem: unable to get local issuer certificate"},
      {"/dev/null", "error setting certificate file: /dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    r = fetch({}, {"/usr/bin/env", "-u", "SSL_CERT_DIR", "SSL_CERT_FILE=" + c.file});
    const std::string failure = "   transfer failed (" + c.words + ")" + advice;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FAILED  e2e/big.bin" + failure + "FAILED  e2e/small.txt" + failure +
                         "\nQuillmere: 2 failures. Check the messages above and rerun fetch to "
                         "resume\n");
  }
  EXPECT_TRUE(pub_.log().empty());
}

// No store at all: the known places hidden under empty folders in a mount namespace of the
// program's own, SSL_CERT_FILE and SSL_CERT_DIR unset.
TEST_F(FetchProgramTest, NoTrustStoreStopsTheRunBeforeAnyConnection) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding the system's store needs root (a mount namespace)";
  const char* hide =
      "for d in /etc/ssl /etc/pki; do if [ -d $d ]; then mount -t tmpfs none $d || exit 99; fi; "
      "done; exec env -u SSL_CERT_FILE -u SSL_CERT_DIR \"$@\"";
  test::ProgramResult r = fetch({}, {"/usr/bin/unshare", "-m", "sh", "-c", hide, "sh"});
  if (r.status == 99 || r.err.starts_with("unshare:")) {
    GTEST_SKIP() << "no private mount namespace here: " << r.err;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            std::string("\nQuillmere: no trusted certificate authorities found (SSL_CERT_FILE "
                        "and SSL_CERT_DIR are unset, and none of "
                        "/etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt, "
                        "/etc/ssl/ca-bundle.pem, /etc/ssl/cert.pem or the folder /etc/ssl/certs "
                        "exists). ") +
                kStoreFix + "\n");
  EXPECT_TRUE(pub_.log().empty());
}

}  // namespace
}  // namespace quillmere
