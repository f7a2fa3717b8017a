/*
 * Exercises the journal of verified files, a text file of JSON lines in which a line stamps one
 * path with a digest, a size and a modification time. Reader cases hand prepared text to
 * openJournal or to the fixture's load, then ask matches whether the file on disk and its catalog
 * entry both agree with the stamp. Writer cases compare the bytes from encodeStamp exactly and
 * feed them back to the reader. The rest cover what ends a load as a whole: a line that is too
 * long, a journal that is not a regular file with a single name, and a failed read.
 */
#include "library/journal.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal_fixture.h"
#include "library/library.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::JournalTest;
using test::modNanos;
using test::readFile;
using test::writeFile;

// Has the 64-character shape of a SHA-256 in hex, so a row that uses it fails because the digests
// differ and not because one is malformed.
const std::string kOtherH(64, 'b');

// Every entry of a folder with its modification time, in name order.
std::vector<std::pair<std::string, int64_t>> listing(const std::string& dir) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.emplace_back(e.path().string(), modNanos(e.path().string()));
  // directory_iterator promises no order, so two listings can be compared with == only after
  // sorting. Pairs sort by path first, and paths within one folder are distinct.
  std::sort(out.begin(), out.end());
  return out;
}

// The file exists as soon as openJournal returns, with nothing written to it yet. An empty journal
// is a valid one that matches no file.
TEST_F(JournalTest, FirstOpenCreatesAnEmptyPrivateFile) {
  Result<std::unique_ptr<journal>> j = openJournal(library_);
  ASSERT_TRUE(j.ok()) << j.error().text();
  EXPECT_FALSE((*j)->matches(info(5, 100), entry("docs/a")));
  EXPECT_EQ(fs::file_size(journalPath()), 0u);
  test::expectBits(journalPath(), 0600);
  EXPECT_TRUE((*j)->close().ok());
}

// Member names match in any case, unknown members are ignored, a repeated member takes its
// later value, later lines win, and a line that does not decode is skipped without harm to
// the lines around it.
TEST_F(JournalTest, DecodesLenientlyAndSkipsBadLines) {
  // Paths under a/ must end up with a stamp and those under b/ must leave none. Three rows are
  // subtle. The second a/kept line has a text for its size, so it is dropped whole and the earlier
  // stamp survives. A null sha256 does not wipe out the digest of a/null. The time of b/huge is
  // 9223372036854775808, one more than INT64_MAX, and it costs the line its stamp instead of being
  // clamped.
  const std::string lines[] = {
      line("a/plain") + "\n",
      "{\"PATH\":\"a/upper\",\"SHA256\":\"" + kH + "\",\"Size\":5,\"mTime\":100}\n",
      line("a/extra", "\"size\":5,\"mtime\":100,\"note\":{\"x\":[1,2,{\"y\":null}]}") + "\n",
      line("a/twice", "\"size\":1,\"mtime\":7,\"size\":5,\"mtime\":100") + "\n",
      line("a/crlf") + "\r\n",
      line("a/later", "\"size\":5,\"mtime\":1") + "\n",
      line("a/later") + "\n",
      line("a/kept") + "\n",
      line("a/kept", "\"size\":\"5\",\"mtime\":1") + "\n",
      line("a/negative", "\"size\":5,\"mtime\":-100") + "\n",
      line("a/null", "\"size\":5,\"mtime\":100,\"sha256\":null") + "\n",
      "\n",
      "not json\n",
      "\r\n",
      "{\"path\":\"b/torn\",\"sha256\":\"" + kH + "\",\"size\":5,\n",
      line("b/textsize", "\"size\":\"5\",\"mtime\":100") + "\n",
      line("b/fraction", "\"size\":5,\"mtime\":100.0") + "\n",
      line("b/exponent", "\"size\":5e0,\"mtime\":100") + "\n",
      line("b/huge", "\"size\":5,\"mtime\":9223372036854775808") + "\n",
      line("b/bool", "\"size\":true,\"mtime\":100") + "\n",
      "{\"path\":\"b/hashtype\",\"sha256\":1,\"size\":5,\"mtime\":100}\n",
      line("b/trailing") + "x\n",
      line("b/two") + "{}\n",
      "[\"b/array\"]\n",
      line("b/bad\xff") + "\n",
      line("a/last"),  // no line feed at the end
  };
  std::string content;
  // The rows carry their own line ends, so they are joined without a separator and a/last stays
  // unterminated.
  for (const std::string& l : lines) content += l;
  std::unique_ptr<journal> j = load(content);
  ASSERT_TRUE(j);
  for (const char* p : {"a/plain", "a/upper", "a/extra", "a/twice", "a/crlf", "a/later", "a/kept",
                        "a/null", "a/last"}) {
    EXPECT_TRUE(j->matches(info(5, 100), entry(p))) << p;
  }
  EXPECT_TRUE(j->matches(info(5, -100), entry("a/negative")));
  // A path has one stamp at a time: once the second a/later line is read, the first line's time of
  // 1 no longer matches.
  EXPECT_FALSE(j->matches(info(5, 1), entry("a/later")));
  // The last path spells out U+FFFD, the character the writer puts in place of bad UTF-8. The
  // reader must not make that repair itself: a raw 0xff byte loses the line under either spelling.
  for (const char* p :
       {"b/torn", "b/textsize", "b/fraction", "b/exponent", "b/huge", "b/bool", "b/hashtype",
        "b/trailing", "b/two", "b/array", "b/bad\xff", "b/bad\xef\xbf\xbd"}) {
    EXPECT_FALSE(j->matches(info(5, 100), entry(p))) << p;
  }
  // The nine paths of the first loop and a/negative make 10. The count also catches a bad line
  // that left a stamp under some path the loops don't ask about.
  EXPECT_EQ(j->size(), 10u);
}

// A journal cut at any length loads; a line counts once it is complete up to its line feed.
TEST_F(JournalTest, EveryTruncationLoadsTheCompleteLines) {
  std::string first = line("a/one") + "\n";
  std::string second = line("a/two") + "\r\n";
  std::string content = first + second;
  // Both ends are included, so the loop also loads an empty journal and an undamaged one.
  for (size_t cut = 0; cut <= content.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::unique_ptr<journal> j = load(content.substr(0, cut));
    ASSERT_TRUE(j);
    // The cut at first.size() - 1 keeps the whole JSON object and drops just the line feed, so
    // from there on the stamp counts. The second line ends in CR LF, hence the - 2; the cut one
    // byte later leaves a lone CR at the end, which must do no harm.
    EXPECT_EQ(j->matches(info(5, 100), entry("a/one")), cut >= first.size() - 1);
    EXPECT_EQ(j->matches(info(5, 100), entry("a/two")), cut >= content.size() - 2);
  }
}

// One damaged byte costs at most the stamp of its own line.
TEST_F(JournalTest, DamagedByteSparesTheOtherLines) {
  std::string first = line("a/one") + "\n";
  std::string middle = line("a/two") + "\n";
  std::string last = line("a/three") + "\n";
  // The bound stops short of the line feed. Overwriting that byte would join the damaged line to
  // a/three, and two stamps would be lost instead of one.
  for (size_t at = 0; at + 1 < middle.size(); ++at) {
    for (char c : {'\0', '"', '\\', '{', '}', ',', ':', '\r', '9', 'A', '\xff'}) {
      std::string damaged = middle;
      damaged[at] = c;
      SCOPED_TRACE(testing::Message() << "byte " << at << " = " << testing::PrintToString(damaged));
      std::unique_ptr<journal> j = load(first + damaged + last);
      ASSERT_TRUE(j);
      // Nothing is asserted about a/two, since some substitutions leave a valid line, such as a
      // comma written over a comma.
      EXPECT_TRUE(j->matches(info(5, 100), entry("a/one")));
      EXPECT_TRUE(j->matches(info(5, 100), entry("a/three")));
    }
  }
}

TEST_F(JournalTest, MatchesOnlyTheExactStamp) {
  std::unique_ptr<journal> j = load(line("docs/p", "\"size\":5,\"mtime\":1000") + "\n");
  ASSERT_TRUE(j);
  std::string upper(64, 'A');
  // The stamp must agree with the file as seen and with the catalog entry. Where the catalog size
  // changed, those two agree on 6 and only the stamp's 5 stands against them, so comparing them
  // with each other would not be enough. Times count to the nanosecond: 999 does not match 1000.
  struct Row {
    const char* name;
    EntryInfo seen;
    File file;
    bool want;
  } rows[] = {
      {"exact", info(5, 1000), entry("docs/p"), true},
      {"catalog digest changed", info(5, 1000), entry("docs/p", 5, kOtherH), false},
      {"catalog digest in upper case", info(5, 1000), entry("docs/p", 5, upper), false},
      {"file size changed", info(6, 1000), entry("docs/p"), false},
      {"catalog size changed", info(6, 1000), entry("docs/p", 6), false},
      {"touched 100 ns later", info(5, 1100), entry("docs/p"), false},
      {"touched 1 ns earlier", info(5, 999), entry("docs/p"), false},
      {"path in other case", info(5, 1000), entry("docs/P"), false},
      {"no stamp", info(5, 1000), entry("docs/q"), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(j->matches(r.seen, r.file), r.want);
  }
}

// The reader keeps 65,536 bytes of a line, line feed included.
TEST_F(JournalTest, LineLimitIs65535BytesBeforeTheLineFeed) {
  // A line over the limit fails the whole load, unlike one that does not decode, which is skipped.
  // The limit also holds for a last line without a line feed, and a CR counts towards it: 65,535
  // bytes ended by CR LF are 65,534 of JSON plus the CR.
  struct Row {
    size_t length;  // bytes before the line feed, CR included
    const char* end;
    bool loads;
  } rows[] = {
      {65535, "\n", true}, {65536, "\n", false},  {65535, "", true},
      {65536, "", false},  {65535, "\r\n", true}, {65536, "\r\n", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.length << " bytes, end " << testing::PrintToString(r.end));
    bool cr = std::string(r.end) == "\r\n";
    std::string head = line("docs/long", "\"size\":5,\"mtime\":100,\"pad\":\"");
    head.pop_back();  // the closing brace comes after the padding
    // The 2 stands for the quote and the brace that close the padding and the object. The
    // assertion below checks the sum, since a text one byte off would test the wrong side of the
    // limit.
    size_t pad = r.length - (cr ? 1 : 0) - head.size() - 2;
    std::string text = head + std::string(pad, 'x') + "\"}";
    ASSERT_EQ(text.size() + (cr ? 1 : 0), r.length);
    // The short line in front is good, yet its stamp does not rescue a load that then meets a line
    // too long.
    writeFile(journalPath(), line("docs/before") + "\n" + text + r.end);
    Result<std::unique_ptr<journal>> j = openJournal(library_);
    if (r.loads) {
      ASSERT_TRUE(j.ok()) << j.error().text();
      EXPECT_TRUE((*j)->matches(info(5, 100), entry("docs/long")));
    } else {
      ASSERT_FALSE(j.ok());
      EXPECT_EQ(j.error().text(), "line too long in .quillmere-verified.jsonl");
    }
  }
}

// Every path a catalog may hold reads back as written; invalid UTF-8 reads back as U+FFFD.
TEST_F(JournalTest, WriterEscapesAndReaderRestoresHostilePaths) {
  // Invalid UTF-8 costs one U+FFFD for each bad byte, not for each broken sequence: the cut-off e2
  // 82 gives two, the encoded surrogate ed a0 80 three. The path with a NUL is built with its
  // length of 8, because a bare literal would end at the NUL.
  struct Row {
    std::string path;
    std::string written;  // the JSON string in the line
    std::string readBack;
  } rows[] = {
      {"docs/quote\"s", R"("docs/quote\"s")", "docs/quote\"s"},
      {"docs/back\\slash", R"("docs/back\\slash")", "docs/back\\slash"},
      {"docs/\b\f\n\r\t", R"("docs/\b\f\n\r\t")", "docs/\b\f\n\r\t"},
      {std::string("docs/\0\x01\x1f", 8), R"("docs/\u0000\u0001\u001f")",
       std::string("docs/\0\x01\x1f", 8)},
      {"docs/<a>&b", R"("docs/\u003ca\u003e\u0026b")", "docs/<a>&b"},
      {"docs/\u2028\u2029", R"("docs/\u2028\u2029")", "docs/\u2028\u2029"},
      {"docs/del\x7f", "\"docs/del\x7f\"", "docs/del\x7f"},
      {"docs/\u00e9\u20ac\U0001d11e \uFFFE", "\"docs/\u00e9\u20ac\U0001d11e \uFFFE\"",
       "docs/\u00e9\u20ac\U0001d11e \uFFFE"},
      {"docs/bad\xff", R"("docs/bad\ufffd")", "docs/bad\ufffd"},
      {"docs/cut\xe2\x82", R"("docs/cut\ufffd\ufffd")", "docs/cut\ufffd\ufffd"},
      {"docs/surrogate\xed\xa0\x80", R"("docs/surrogate\ufffd\ufffd\ufffd")",
       "docs/surrogate\ufffd\ufffd\ufffd"},
      {"docs/overlong\xc0\xaf", R"("docs/overlong\ufffd\ufffd")", "docs/overlong\ufffd\ufffd"},
  };
  std::string content;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.written);
    std::string got = encodeStamp(stamp{r.path, kH, 5, 100});
    EXPECT_EQ(got,
              "{\"path\":" + r.written + ",\"sha256\":\"" + kH + "\",\"size\":5,\"mtime\":100}\n");
    // All rows share one journal, so a line feed written raw from a path would cut its line in two
    // and lose the stamp.
    content += got;
  }
  std::unique_ptr<journal> j = load(content);
  ASSERT_TRUE(j);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.written);
    EXPECT_TRUE(j->matches(info(5, 100), entry(r.readBack)));
  }
}

// Both extremes of int64_t must survive the round trip exactly. A reader that went through double
// would turn 9223372036854775807 into 9223372036854775808, so this also holds the reader to
// integer parsing.
TEST_F(JournalTest, WritesPlainDecimalNumbersAtTheirLimits) {
  EXPECT_EQ(
      encodeStamp(stamp{"a/b", kH, 0, INT64_MIN}),
      "{\"path\":\"a/b\",\"sha256\":\"" + kH + "\",\"size\":0,\"mtime\":-9223372036854775808}\n");
  std::string big = encodeStamp(stamp{"a/c", kH, INT64_MAX, INT64_MAX});
  EXPECT_EQ(big, "{\"path\":\"a/c\",\"sha256\":\"" + kH +
                     "\",\"size\":9223372036854775807,\"mtime\":9223372036854775807}\n");
  std::unique_ptr<journal> j = load(encodeStamp(stamp{"a/b", kH, 0, INT64_MIN}) + big);
  ASSERT_TRUE(j);
  EXPECT_TRUE(j->matches(info(0, INT64_MIN), entry("a/b", 0)));
  EXPECT_TRUE(j->matches(info(INT64_MAX, INT64_MAX), entry("a/c", INT64_MAX)));
}

// The pipe row guards against a hang as well: a plain blocking open of a named pipe for reading
// waits until a writer comes.
TEST_F(JournalTest, RefusesAnUnsafeJournalAndTouchesNothing) {
  // Each maker returns false when this system made no such entry.
  struct Row {
    const char* name;
    bool (*make)(const std::string& lib);
    const char* want;
  } rows[] = {
      {"directory",
       [](const std::string& lib) {
         return fs::create_directory(lib + "/.quillmere-verified.jsonl");
       },
       "unsafe or non-regular file at .quillmere-verified.jsonl"},
      {"link to a file",
       [](const std::string& lib) {
         writeFile(lib + "/other", "{}\n");
         return test::makeFileLink("other", lib + "/.quillmere-verified.jsonl");
       },
       "unsafe or non-regular file at .quillmere-verified.jsonl"},
      {"dangling link",
       [](const std::string& lib) {
         return test::makeFileLink("nowhere", lib + "/.quillmere-verified.jsonl");
       },
       "unsafe or non-regular file at .quillmere-verified.jsonl"},
      {"named pipe",
       [](const std::string& lib) { return test::makeFifo(lib + "/.quillmere-verified.jsonl"); },
       "unsafe or non-regular file at .quillmere-verified.jsonl"},
      {"second hard link",
       [](const std::string& lib) {
         writeFile(lib + "/.quillmere-verified.jsonl", "{}\n");
         fs::create_hard_link(lib + "/.quillmere-verified.jsonl", lib + "/other");
         return true;
       },
       "unexpected links to .quillmere-verified.jsonl"},
  };
  test::Unmade unmade;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string lib = tmp_.sub("Library");
    fs::remove_all(lib);
    fs::create_directory(lib);
    if (!r.make(lib)) {
      unmade.insert(r.name);
      continue;
    }
    // Library was removed and made again for this row, so a new handle is opened on it instead of
    // using the fixture's library_.
    Result<ConfinedDir> fresh = archiveRoot(tmp_.path(), false);
    ASSERT_TRUE(fresh.ok()) << fresh.error().text();
    // Taken after the maker and archiveRoot have run, so a change in names or times can come only
    // from openJournal.
    std::vector<std::pair<std::string, int64_t>> before = listing(lib);
    Result<std::unique_ptr<journal>> j = openJournal(*fresh);
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.error().text(), r.want);
    EXPECT_EQ(listing(lib), before);
    // other is the link's target or the journal's second name, so its contents show whether
    // anything was written through either.
    if (fs::exists(lib + "/other")) {
      EXPECT_EQ(readFile(lib + "/other"), "{}\n");
    }
  }
  // Left until after the loop, so that one kind of entry the system can't make does not keep the
  // other rows from running.
  test::skipUnmade(unmade);
}

// A seam: a descriptor on a directory makes the first read fail.
TEST_F(JournalTest, ReadErrorStopsLoading) {
  OpenFile dir = test::openDirect(tmp_.sub("Library/docs"), test::DirectOpen::kDirectory);
  ASSERT_TRUE(dir.isOpen());
  dir.setName("docs");
  // Handing the open file straight to journal::load, which takes it over, goes past the checks in
  // openJournal that refuse a directory. The name set above is the one the error text has to
  // carry.
  Result<std::unique_ptr<journal>> j = journal::load(std::move(dir));
  ASSERT_FALSE(j.ok());
  EXPECT_TRUE(isPathError(j.error()));
  EXPECT_EQ(j.error().text(),
            test::sysFailure("read", "docs", test::SysFailure::kReadDirectory).text());
}

}  // namespace
}  // namespace quillmere
