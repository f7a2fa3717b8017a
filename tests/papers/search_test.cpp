#include "papers/search.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <simdjson.h>
#include <utf8proc.h>

#include "papers/fixtures.h"
#include "support/run_program.h"

namespace quillmere {
namespace {

using test::MemoryShard;
using test::paperFixture;

constexpr char kNoMatches[] = "No matches. Try fewer words or add --abstract before the search.\n";
constexpr char kLimit[] = "Result limit reached. Narrow the search or increase --limit.\n";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CleanTextTest, FoldsRunsOfSeparatorsIntoOneSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"  \t lead and trail \n", "lead and trail"},
      {"a\t\n\r\v\fb", "a b"},
      {"a\x01\x1f\x7f"
       "b",
       "a b"},
      {"a\u0085\u009f\u00a0\u2003\u3000b", "a b"},  // C1 controls and Unicode spaces
      {"a\u0100b", "a\u0100b"},                     // above U+00FF nothing is a control
      {"a\u200bb", "a\u200bb"},                     // zero width space is not White_Space
      {"a\xff b", "a\xff b"},                       // invalid bytes stay
      {"\t\n \u2028", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(cleanText(in), want);
  }
}

TEST(MatchesTextTest, EveryWordAnywhereWithoutRegardToCase) {
  struct Case {
    const char* query;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"duality string", "0707.3139 String Duality ", true},
      {"0707", "0707.3139 Title ", true},
      {"ÜBER stösse", "x über die Stösse", true},
      {"σύστημα", "ΣΎΣΤΗΜΑ", true},           // simple mapping, no final-sigma rule
      {"kelvin", "\u212aelvin", true},        // KELVIN SIGN lower-cases to k
      {"istanbul", "x \u0130STANBUL", true},  // and CAPITAL I WITH DOT ABOVE to i
      {"duality", "Dualit\u00e9 DUALITY", true},
      {"dualit\u00e9", "DUALITY", false},
      {"\u2c65x", "\u023aX", true},  // the lower-case letter is a byte longer
      {"abcdefghijklmnopqrstuvwxyz", "0123 ABCDEFGHIJKLMNOPQRSTUVWXYZ @[`{", true},
      {"`{", "@[@[@[@[@[@[@[@[@[@[@[@[@[@[@[@[@[@[@[@[", false},  // only A to Z are capitals
      {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", true},
      {"string theory", "String duality", false},
      {"", "anything", true},
      {"   ", "anything", true},
      {"a\u3000b", "b then a", true},  // split on every White_Space character
      {"brea\x01ks", "brea\x01ks",
       true},  // controls are not white space      {"kelvin", "caf\u00e9 \u212aELVIN", true},  //
               // with other non-ASCII around
      {"cafe", "CAF\u00c9 cafè", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(matchesText(queryWords(c.query), c.text), c.match);
  }
}

// An ASCII word is searched for in the raw text unless the text holds one of the two
// characters whose lower case is ASCII; that holds only while no other character lower-cases
// to ASCII.
TEST(MatchesTextTest, OnlyTwoCharactersLowerCaseToAscii) {
  std::vector<utf8proc_int32_t> toAscii;
  for (utf8proc_int32_t r = 0x80; r <= 0x10ffff; ++r) {
    if (utf8proc_tolower(r) < 0x80) toAscii.push_back(r);
  }
  EXPECT_EQ(toAscii, (std::vector<utf8proc_int32_t>{0x130, 0x212a}));
}

// Texts are searched in blocks of positions, the last block overlapping the one before: a word
// is found at every offset of texts of every length, in either case, and a word that differs
// in any byte is not.
TEST(MatchesTextTest, FindsWordsAtEveryPositionOfEveryLength) {
  for (std::string word : {"q", "qz", "needle"}) {
    for (size_t length = word.size(); length < 90; ++length) {
      for (size_t at = 0; at + word.size() <= length; ++at) {
        SCOPED_TRACE(word + " at " + std::to_string(at) + " of " + std::to_string(length));
        std::string upper = word;
        for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
        for (const std::string& w : {word, upper}) {
          std::string text = std::string(at, 'x') + w + std::string(length - at - w.size(), 'Y');
          EXPECT_TRUE(matchesText({word}, text));
          for (size_t i = 0; i < word.size(); ++i) {
            std::string other = word;
            other[i] = 'w';
            EXPECT_FALSE(matchesText({other}, text));
          }
        }
      }
    }
  }
  EXPECT_FALSE(matchesText({"needle"}, "needl"));
  // A non-ASCII character in the last bytes of a long text still has the text lower-cased.
  EXPECT_TRUE(matchesText({"xxxk"}, std::string(40, 'x') + "\u212a"));
}

class SearchTest : public ::testing::Test {
 protected:
  std::string run(const MemoryShard& shard, std::string_view query, bool abstract = false,
                  int64_t limit = 20) {
    std::string out;
    lastError = search(ctx, *shard.file, query, abstract, limit,
                       [&](std::string_view line) { out += line; });
    return out;
  }
  Context ctx;
  Error lastError;
};

TEST_F(SearchTest, PrintsMatchesAndTheClosingLines) {
  MemoryShard index(paperFixture("paper-index/index.parquet"));
  ASSERT_TRUE(index.file) << index.error.text();
  auto id = [](int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "2301.%05d", n);
    return std::string(buf);
  };
  std::string quasi, magnetar;
  for (int i = 1; i <= 7; ++i)
    quasi += id(8 + i) + "   Quasicrystal growth part " + std::to_string(i) + "\n";
  for (int i = 1; i <= 5; ++i)
    magnetar += id(15 + i) + "   Magnetar flares " + std::to_string(i) + "\n";
  auto firstLines = [](const std::string& s, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) at = s.find('\n', at) + 1;
    return s.substr(0, at);
  };
  const std::string exact = repeat("é", 470) + " abcdefghi";
  struct Case {
    const char* query;
    bool abstract;
    int64_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"quantenmechanik ÜBER", false, 20, "2301.00001   Über die Quantenmechanik der Stöße\n"},
      {"über QUANTENMECHANIK", false, 20, "2301.00001   Über die Quantenmechanik der Stöße\n"},
      {"συστημα", false, 20, "2301.00002   ΣΥΣΤΗΜΑ of Greek letters\n"},
      {"zeolite", false, 20, kNoMatches},
      {"zeolite", true, 20, "2301.00008   Plain title\n    Mentions zeolite only here.\n"},
      {"breaks", true, 20, "2301.00003   Tabs and breaks here\n    Spaced out abstract\n"},
      {"abstract length", true, 20,
       "2301.00004   Exact abstract length\n    " + exact + "\n" +
           "2301.00005   Long abstract length\n    " + exact + "\u2026\n"},
      {"abstract paper", true, 20,
       "2301.00006   Empty abstract paper\n2301.00007   Blank abstract paper\n    \n"},
      {"quasicrystal", false, 5, firstLines(quasi, 5) + kLimit},
      {"quasicrystal", false, 7, quasi + kLimit},
      {"quasicrystal", false, 8, quasi},
      {"magnetar", false, 5, magnetar + kLimit},
      {"0704", false, 2,
       "0704.0001   Lattice study 1 of dense matter\n0704.0002   Lattice study 2 of dense "
       "matter\n" +
           std::string(kLimit)},
      {"hep-th/9901001", false, 20, "hep-th/9901001   String duality in old style\n"},
      {"0704.0002 LATTICE", false, 20, "0704.0002   Lattice study 2 of dense matter\n"},
      {"old style", true, 20,
       "hep-th/9901001   String duality in old style\n    Dualities.\n"
       "math.AG/0501234   Algebraic curves in old style\n    Curves.\n"},
      {"nowhere", true, 20, kNoMatches},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + (c.abstract ? " --abstract" : "") + " --limit " +
                 std::to_string(c.limit));
    EXPECT_EQ(run(index, c.query, c.abstract, c.limit), c.want);
    EXPECT_TRUE(lastError.ok()) << lastError.text();
  }
}

// Title lines print invalid UTF-8 unchanged; abstract lines show each invalid byte as U+FFFD
// and count it as one code point of the cut. Without statistics an ID query scans every group.
TEST_F(SearchTest, RawBytesFromAShardWithoutStatistics) {
  MemoryShard raw(paperFixture("paper-index/raw-bytes.parquet"));
  ASSERT_TRUE(raw.file) << raw.error.text();
  EXPECT_EQ(run(raw, "raw", true),
            "0901.0001   Raw \xff bytes title\n    Bad \uFFFD byte\n"
            "0901.0002   Second raw title\n    " +
                repeat("y", 479) + "\uFFFD\u2026\n");
  EXPECT_EQ(run(raw, "hep-th/9901001"), "hep-th/9901001   String duality without statistics\n");
  EXPECT_TRUE(lastError.ok()) << lastError.text();
}

// The damaged row groups are never decoded when their bounds exclude the queried ID.
TEST_F(SearchTest, AnIdQuerySkipsRowGroupsOutsideItsBounds) {
  std::string bytes = paperFixture("paper-index/index.parquet");
  std::ifstream in(test::sourceRoot() + "/tests/fixtures/papers/paper-index/index.layout.json");
  std::stringstream layout;
  layout << in.rdbuf();
  simdjson::dom::parser parser;
  for (simdjson::dom::element chunk : parser.parse(layout.str()).get_array()) {
    if (int64_t(chunk["group"]) == 2) continue;
    size_t offset = uint64_t(int64_t(chunk["offset"]));
    bytes = test::damaged(bytes, offset, offset + uint64_t(int64_t(chunk["size"])));
  }
  MemoryShard index(bytes);
  ASSERT_TRUE(index.file) << index.error.text();
  EXPECT_EQ(run(index, "math.AG/0501234"), "math.AG/0501234   Algebraic curves in old style\n");
  EXPECT_TRUE(lastError.ok()) << lastError.text();
  // The same damage fails a search that has to read those row groups.
  EXPECT_EQ(run(index, "old style"), "");
  EXPECT_FALSE(lastError.ok());
}

TEST_F(SearchTest, CancellationEndsTheSearchAfterThePrintedLines) {
  MemoryShard index(paperFixture("paper-index/index.parquet"));
  ASSERT_TRUE(index.file) << index.error.text();
  std::string want;
  for (int i = 1; i <= 256; ++i) {
    if (std::to_string(i).find('9') == std::string::npos) continue;
    char id[16];
    std::snprintf(id, sizeof id, "0704.%04d", i);
    want += std::string(id) + "   Lattice study " + std::to_string(i) + " of dense matter\n";
  }
  std::string out;
  // The first match cancels; the batch already read is still visited.
  Error e = search(ctx, *index.file, "dense 9", false, 200, [&](std::string_view line) {
    out += line;
    ctx.cancel();
  });
  EXPECT_TRUE(isCanceled(e)) << e.text();
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace quillmere
