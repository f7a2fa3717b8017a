// The built program's fetch run against a local publisher on the port its test catalog names:
// a whole run and its verification, an interrupted one and a killed one, each followed by a
// run that resumes, connections that end early, a file that fails its digest, the lock, and
// trust stores that cannot vouch for the publisher.

#include <cstdlib>
#include <future>

#include "e2e/fetch_program.h"
#include "e2e/tls_texts.h"

namespace quillmere {
namespace {

using test::nativeName;

TEST_F(FetchProgramTest, FetchesTheSelectionAndARerunReusesIt) {
  test::ProgramResult r = fetch();
  EXPECT_EQ(r.err, "");
  std::string tail = "\nOffline guide   " + nativeName(library("START.html")) + "\n\n" +
                     format(
                         "  [1/2]  %s  e2e/big.bin\n"
                         "  [2/2]  %s  e2e/small.txt\n",
                         human(bigSize()), human(kSmall));
  EXPECT_TRUE(r.out.ends_with(tail + summary(2, 0, bigSize() + kSmall) + kReady)) << r.out;
  expectWhole(r, bigSize() + kSmall);

  pub_.clear();
  r = fetch();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(summary(2, 2, 0) + kReady)) << r.out;
  EXPECT_TRUE(pub_.log().empty());
}

// verify rereads every file from disk and catches a changed byte.
TEST_F(FetchProgramTest, VerifyRereadsTheFilesAndCatchesAChangedByte) {
  ASSERT_EQ(fetch().status, 0);
  test::ProgramRun verify;
  verify.program = program();
  verify.args = {"verify", "--only", "e2e", "--dir", dir_.path()};
  test::ProgramResult r = test::runProgram(verify);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("  Destination   " + nativeName(dir_.sub("Library")) +
                              "\n  Verified " + human(bigSize() + kSmall) +
                              "  \u2022  2 / 2 files checked\n"
                              "Every selected file matches the catalog.\n"))
      << r.out;

  std::string changed = big_;
  changed[12345] ^= 1;
  test::writeFile(library("e2e/big.bin"), changed);
  r = test::runProgram(verify);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "CHECK FAILED  e2e/big.bin   SHA-256 mismatch\n"
            "\nQuillmere: 1 files missing or damaged. Move damaged files aside and rerun fetch\n");
}

TEST_F(FetchProgramTest, CtrlCPausesAndTheNextRunResumes) {
  pub_.fault("/e2e/big.bin", "{\"stall_after\":1048576,\"stall\":30}");
  test::ProgramResult r = fetch({{test::kInterrupt, 200, false, partial(), 1048576}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nQuillmere: paused. Run the same command again to resume\n");
  EXPECT_TRUE(r.out.ends_with(summary(0, 0, 1048576))) << r.out;
  expectResume(1048576);
}

// Killed while the publisher pauses mid-buffer: every byte that arrived is in the partial file.
TEST_F(FetchProgramTest, KilledRunLeavesNoLockAndTheNextRunResumes) {
  pub_.fault("/e2e/big.bin", "{\"stall_after\":2000000,\"stall\":30}");
  test::ProgramResult r = fetch({{test::kKill, 200, false, partial(), 2000000}});
  EXPECT_EQ(r.status, 128 + test::kKill);
  expectResume(2000000);
}

// What the TLS library calls the end of a connection, in the same words on every system: a
// connection dropped mid-body is retried as an unexpected EOF, and a body without a length
// ends with its connection.
TEST_F(FetchProgramTest, ConnectionsThatEndEarlyOrCarryNoLength) {
  pub_.fault("/e2e/big.bin", "{\"drop_after\":1000}");
  pub_.fault("/e2e/small.txt", "{\"no_length\":true}");
  test::ProgramResult r = fetch();
  EXPECT_EQ(r.err, "  Retry in 1s   e2e/big.bin   unexpected EOF\n");
  expectWhole(r, bigSize() + kSmall);
}

// Other bytes of the right length: the file fails, nothing takes its name, and the bytes are
// kept under a name that the message gives in the system's form.
TEST_F(FetchProgramTest, DigestMismatchKeepsTheBytesAsideUnderANativeName) {
  const std::string bad = "HELLO quillmere\n";
  for (int i = 0; i < 8; ++i) {
    pub_.fault("/e2e/small.txt",
               "{\"body_hex\":\"" +
                   toHex(reinterpret_cast<const unsigned char*>(bad.data()), bad.size()) + "\"}");
  }
  test::ProgramResult r = test::runProgram(fetchRun(2));
  EXPECT_EQ(r.status, 1);
  const std::string rejected = "e2e/small.txt.part.rejected-" + hexsum(bad).substr(0, 12);
  EXPECT_NE(r.err.find("FAILED  e2e/small.txt   SHA-256 mismatch. Unverified bytes retained in " +
                       nativeName(rejected) + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(library("e2e/small.txt")));
  EXPECT_EQ(test::readFile(library(rejected)), bad);
}

// A second run while the first holds the library's lock fails at once instead of waiting.
TEST_F(FetchProgramTest, ASecondRunMeetsTheLockAndDoesNotWait) {
  pub_.fault("/e2e/big.bin", "{\"wait_for\":\"go\"}");
  std::future<test::ProgramResult> first =
      std::async(std::launch::async, [this] { return fetch(); });
  EXPECT_TRUE(waitUntil([this] { return !pub_.log("/e2e/big.bin").empty(); }));
  test::ProgramRun second = fetchRun();
  second.deadlineMs = 15000;
  test::ProgramResult r = test::runProgram(second);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("\nQuillmere: cannot lock Library. Close other builders or check "
                        "filesystem locking support (lock .quillmere.lock: "))
      << r.err;
  pub_.release("go");
  expectWhole(first.get(), bigSize() + kSmall);
}

// A store that cannot work stops the run before any connection; an authority that does not
// vouch for the publisher fails each file at once, without a retry, saying what to do.
// SSL_CERT_FILE names the publisher's authority in this process, so each run sets its own.
TEST_F(FetchProgramTest, TrustProblemsEndTheRunAtOnceWithWhatToDo) {
  auto withStore = [this](const std::string& file) {
    test::ProgramRun run = fetchRun();
    run.env = {"SSL_CERT_FILE=" + file};
    run.unsetEnv = {"SSL_CERT_DIR"};
    return test::runProgram(run);
  };
  const std::string missing = dir_.sub("missing.pem");
  test::ProgramResult r = withStore(missing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, format("\nQuillmere: cannot read SSL_CERT_FILE %q (it does not exist). %s\n",
                          missing, test::kStoreAdvice));
  EXPECT_TRUE(pub_.log().empty());

  // Another authority (publisher.py makes one beside its own), and none at all.
  const std::string other =
      std::filesystem::path(std::getenv("SSL_CERT_FILE")).parent_path().string() + "/other-ca.pem";
  const std::string empty = dir_.sub("empty.pem");
  test::writeFile(empty, "");
  const std::string advice =
      ". Check the system clock and the address, or trust the publisher's authority in the "
      "system's certificate store or with SSL_CERT_FILE set to a PEM bundle\n";
  struct Case {
    std::string file, words;
  } cases[] = {
      {other, test::tlsRefusal(test::TlsRefusal::kUnknownIssuer, "127.0.0.1")},
      {empty, test::emptyStoreWords(empty)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    r = withStore(c.file);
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
  if (!test::systemName().starts_with("linux/")) {
    GTEST_SKIP() << "only Linux keeps its trust store in files that a mount namespace can hide "
                    "(Windows' store is the system's own)";
  }
  const char* hide =
      "for d in /etc/ssl /etc/pki; do if [ -d $d ]; then mount -t tmpfs none $d || exit 99; fi; "
      "done; exec env -u SSL_CERT_FILE -u SSL_CERT_DIR \"$@\"";
  test::ProgramRun run = fetchRun();
  run.args.insert(run.args.begin(), {"-m", "sh", "-c", hide, "sh", run.program});
  run.program = "/usr/bin/unshare";
  test::ProgramResult r = test::runProgram(run);
  if (r.status == 99 || r.err.starts_with("unshare:")) {
    GTEST_SKIP() << "no private mount namespace here (it needs root): " << r.err;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            std::string("\nQuillmere: no trusted certificate authorities found (SSL_CERT_FILE "
                        "and SSL_CERT_DIR are unset, and none of "
                        "/etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt, "
                        "/etc/ssl/ca-bundle.pem, /etc/ssl/cert.pem or the folder /etc/ssl/certs "
                        "exists). ") +
                test::kStoreAdvice + "\n");
  EXPECT_TRUE(pub_.log().empty());
}

}  // namespace
}  // namespace quillmere
