/*
 * Checks SHA-256 digests of file prefixes and, built on them, the comparison of a library file
 * with its catalog record. The tests write a known byte pattern to a temporary folder, open it and
 * compare the result with fixed digests or with hexsum over the same bytes in memory. Sizes sit
 * around the block length, where a reading loop most easily goes wrong. Errors are checked by text
 * and by kind, and a canceled context is tried both on a prefix with bytes and on an empty one.
 */
#include "library/digest.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/hexsum.h"
#include "library/library.h"
#include "platform/confined_dir.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using test::TempDir;
using test::writeFile;

// The SHA-256 of no bytes at all, which also serves to show that a hasher was never fed.
constexpr char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Bytes that differ from block to block, so a block fed twice or skipped changes the digest.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The values repeat every 251 bytes, and 524288 is no multiple of 251: byte 0 is 3, while byte
  // 524288 is 148. A shorter pattern is a prefix of a longer one, which lets one file serve
  // several lengths.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

OpenFile openPlain(const std::string& path) {
  return test::openDirect(path, test::DirectOpen::kRead);
}

// GoogleTest builds a new fixture for each test, so a context canceled in one test does not reach
// the next.
class DigestTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  Context ctx_;
};

// Digests computed by sha256sum over pattern(n).
TEST_F(DigestTest, DigestsEveryBlockBoundaryFromTheStart) {
  // The lengths are nothing, one byte, one full block of 524288, a block and one byte, and two
  // blocks and 1000 bytes.
  struct Row {
    size_t n;
    const char* sha;
  } rows[] = {
      {0, kEmptySha},
      {1, "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5"},
      {524288, "841fd8712e01a049d9f5bee1c982a3980faf5aa578e4927cd33640c4930875c7"},
      {524289, "0bb052fbdffc086fc9602f6813f9870f10b284cc695ccc1032a8719d699dd860"},
      {1049576, "1367f6afd85a6b3ab92d6f192eb05087735138822dfabbb003e22524a047ebaf"},
  };
  // One byte more than the longest prefix, so every row digests a true prefix.
  std::string bytes = pattern(1049577);
  writeFile(tmp_.sub("f"), bytes);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.n);
    OpenFile f = openPlain(tmp_.sub("f"));
    // The position at the end must not matter: the digest starts at offset 0.
    ASSERT_EQ(test::seekFile(f, 0, true), static_cast<int64_t>(bytes.size()));
    Result<std::string> sum = digest(ctx_, f, static_cast<int64_t>(r.n));
    ASSERT_TRUE(sum.ok()) << sum.error().text();
    EXPECT_EQ(*sum, r.sha);
    // Afterwards the position is n.
    char next = 0;
    // Reading on from here catches a digest that read past n, for example by fetching a whole last
    // block: for n = 1 the next byte must be pattern byte 1, which is 10.
    Result<size_t> one = f.read(std::span<char>(&next, 1));
    ASSERT_TRUE(one.ok() && *one == 1);
    EXPECT_EQ(next, bytes[r.n]);
  }
}

TEST_F(DigestTest, HashPrefixExtendsARunningState) {
  // 600000 bytes make one full block and a partial one of 75712.
  std::string bytes = pattern(600000);
  writeFile(tmp_.sub("f"), bytes);
  OpenFile f = openPlain(tmp_.sub("f"));
  Sha256 hasher;
  // Bytes hashed beforehand must survive, so hashPrefix may neither reset the hasher nor finish
  // it.
  ASSERT_TRUE(hasher.update("head").ok());
  ASSERT_TRUE(hashPrefix(ctx_, f, hasher, 600000).ok());
  Result<std::string> sum = hasher.sum();
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(*sum, hexsum("head" + bytes));
  // sum leaves the state usable.
  ASSERT_TRUE(hasher.update("tail").ok());
  EXPECT_EQ(*hasher.sum(), hexsum("head" + bytes + "tail"));
}

// A file that ends before n: "EOF" when it ends on a block boundary, else "unexpected EOF".
TEST_F(DigestTest, ShortFileEndsWithTheRightEndOfFileError) {
  // With 524288 of 524289 bytes the second block gets nothing, hence "EOF"; with 524289 of 1048576
  // it gets one byte and then the end, hence "unexpected EOF".
  struct Row {
    size_t have;
    int64_t n;
    bool unexpected;
  } rows[] = {
      {0, 1, false},  {524288, 524289, false}, {524288, 1048576, false},
      {10, 11, true}, {524289, 1048576, true}, {600000, 1048577, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.have << " of " << r.n);
    writeFile(tmp_.sub("f"), pattern(r.have));
    OpenFile f = openPlain(tmp_.sub("f"));
    Sha256 hasher;
    Error e = hashPrefix(ctx_, f, hasher, r.n);
    EXPECT_EQ(e.text(), r.unexpected ? "unexpected EOF" : "EOF");
    EXPECT_EQ(isUnexpectedEof(e), r.unexpected);
    EXPECT_EQ(isEof(e), !r.unexpected);
    // The bytes of the failed block never reach the hasher.
    size_t fed = r.have - r.have % kDigestBlock;
    EXPECT_EQ(*hasher.sum(), hexsum(pattern(fed)));
  }
}

TEST_F(DigestTest, CancellationStopsBeforeTheFirstBlockButNotAnEmptyPrefix) {
  writeFile(tmp_.sub("f"), pattern(100));
  ctx_.cancel();
  OpenFile f = openPlain(tmp_.sub("f"));
  // Starting from the end gives the position check below its meaning: a position of 0 can then
  // come only from a seek.
  ASSERT_EQ(test::seekFile(f, 0, true), 100);
  Sha256 hasher;
  Error e = hashPrefix(ctx_, f, hasher, 100);
  EXPECT_TRUE(isCanceled(e));
  EXPECT_EQ(e.text(), "context canceled");
  EXPECT_EQ(*hasher.sum(), kEmptySha);

  // An empty prefix has no block to read, so the canceled context does not make it fail.
  Result<std::string> empty = digest(ctx_, f, 0);
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(*empty, kEmptySha);
  EXPECT_EQ(test::positionOf(f), 0);  // the seek to the start still happens
}

TEST_F(DigestTest, ReadErrorIsReturned) {
  // A directory can be opened but not read as a file, which provokes a real read error. The
  // expected text comes from sysFailure because the wording depends on the system.
  std::filesystem::create_directory(tmp_.sub("d"));
  OpenFile f = test::openDirect(tmp_.sub("d"), test::DirectOpen::kDirectory);
  Result<std::string> sum = digest(ctx_, f, 1);
  ASSERT_FALSE(sum.ok());
  EXPECT_TRUE(isPathError(sum.error()));
  EXPECT_EQ(sum.error().text(),
            test::sysFailure("read", tmp_.sub("d"), test::SysFailure::kReadDirectory).text());
}

TEST(HashEqualTest, ComparesWithoutDisturbingEitherState) {
  Sha256 a, b;
  ASSERT_TRUE(a.update("abc").ok());
  ASSERT_TRUE(b.update("ab").ok());
  EXPECT_FALSE(hashEqual(a, b));
  // Continuing b after the comparison gives "abc" only if hashEqual left its state running; a is
  // continued below for the same reason.
  ASSERT_TRUE(b.update("c").ok());
  EXPECT_TRUE(hashEqual(a, b));
  ASSERT_TRUE(a.update("d").ok());
  EXPECT_EQ(*a.sum(), hexsum("abcd"));
}

class CheckLocalTest : public DigestTest {
 protected:
  void SetUp() override {
    // Made before archiveRoot is called; put also relies on docs being there.
    std::filesystem::create_directories(tmp_.sub("Library/docs"));
    Result<ConfinedDir> lib = archiveRoot(tmp_.path(), false);
    ASSERT_TRUE(lib.ok()) << lib.error().text();
    library_ = std::move(*lib);
  }
  // Writes a file and returns the record that matches it exactly. The test then changes single
  // fields of copies, so each failure has one cause.
  File put(const std::string& path, const std::string& bytes) {
    writeFile(tmp_.sub("Library/" + path), bytes);
    File f;
    f.Path = path;
    f.Size = static_cast<int64_t>(bytes.size());
    f.SHA = hexsum(bytes);
    return f;
  }
  ConfinedDir library_;
};

TEST_F(CheckLocalTest, AcceptsOnlyTheExactCatalogFile) {
  std::string bytes = pattern(524289);
  File good = put("docs/good.bin", bytes);
  File empty = put("docs/empty.bin", "");
  File upper = good;
  // Digits stay as they are and letters change, so the row shows that the digest text is compared
  // with case. The cast to unsigned char is needed because toupper is undefined for negative
  // values other than EOF.
  for (char& c : upper.SHA) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  File longer = good;
  // The digest stays right while the size is off by one, so these rows must fail on the size and
  // not on the digest.
  longer.Size += 1;
  File shorter = good;
  shorter.Size -= 1;
  std::string changed = bytes;
  // The length stays the same, so only hashing through to the last byte can notice the change.
  changed[524288] ^= 1;  // the one byte of the second block
  File altered = put("docs/altered.bin", changed);
  altered.SHA = good.SHA;
  File missing = good;
  missing.Path = "docs/missing.bin";
  File dir = empty;
  dir.Path = "docs";

  // Rows refer to the records above rather than copying them, so those must outlive the table.
  struct Row {
    const char* name;
    const File& file;
    const char* want;  // "" for success
  } rows[] = {
      {"good", good, ""},
      {"empty", empty, ""},
      {"upper-case digest", upper, "SHA-256 mismatch"},
      {"one byte longer in the catalog", longer, "unexpected size or file type"},
      {"one byte shorter in the catalog", shorter, "unexpected size or file type"},
      {"one byte changed", altered, "SHA-256 mismatch"},
      {"a directory", dir, "unexpected size or file type"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(checkLocal(ctx_, library_, r.file).text(), r.want);
  }

  // Kept out of the table because its text comes from the system and its kind matters too. The
  // path in the error is relative to the library folder.
  Error e = checkLocal(ctx_, library_, missing);
  EXPECT_TRUE(isNotFound(e));
  EXPECT_EQ(e.text(),
            test::sysFailure("open", "docs/missing.bin", test::SysFailure::kNotFound).text());

  // Comes last because ctx_ stays canceled. The file passed above, so cancellation is the one
  // reason left to fail.
  ctx_.cancel();
  EXPECT_TRUE(isCanceled(checkLocal(ctx_, library_, good)));
}

}  // namespace
}  // namespace quillmere
