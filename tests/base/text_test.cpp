/*
 * Checks the text helpers on the inputs where they are easiest to get wrong: rounding limits,
 * invalid UTF-8, non-ASCII letters and the ends of the 64-bit range. Most tests are tables of
 * input and expected output, so a new case is usually one more row. Non-ASCII text is written as
 * byte escapes, which keeps the exact bytes visible.
 */
#include "base/text.h"

#include <iterator>
#include <optional>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/hexsum.h"
#include "base/saturate.h"
#include "base/scope_guard.h"

namespace quillmere {
namespace {

// The unit is picked from the unrounded number: 999999 is below a million, so it stays in kB and
// then rounds to 1000.00. Negative sizes remain plain bytes, and TB is the largest unit, however
// big the number.
TEST(Human, PrintsDecimalUnitsChosenBeforeRounding) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {-5, "-5 B"},
      {-2000000, "-2000000 B"},
      {1000, "1.00 kB"},
      {999999, "1000.00 kB"},
      {134217728, "134.22 MB"},
      {842693403, "842.69 MB"},
      {910073493566, "910.07 GB"},
      {1000000000000, "1.00 TB"},
      {22302594701045, "22.30 TB"},
      {INT64_MAX, "9223372.04 TB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(human(n), want) << n;
}

TEST(CompactDuration, RoundsToSecondsInTheShortForm) {
  using namespace std::chrono_literals;
  // Rounding comes before the split into hours, minutes and seconds. 59500ms first becomes 60 s
  // and then prints as 1m0s, not as 60s; an exact half goes up, as 1500ms shows.
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {
      {1s, "1s"},     {1499ms, "1s"},    {1500ms, "2s"},    {59s, "59s"},        {60s, "1m0s"},
      {90s, "1m30s"}, {3599s, "59m59s"}, {3600s, "1h0m0s"}, {86400s, "24h0m0s"}, {59500ms, "1m0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compactDuration(c.d), c.text);
  }
}

TEST(Quote, EscapesQuotesBackslashesAndUnprintables) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"caf\xc3\xa9 \xc2\xb7", "\"caf\xc3\xa9 \xc2\xb7\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xc2\xa0", "\"\\u00a0\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
      {"\xe2\x80", "\"\\xe2\\x80\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

TEST(Format, VerbsAndWidthsCountCharactersAndNeverCut) {
  EXPECT_EQ(format("%-20s|", "first"), "first               |");
  EXPECT_EQ(format("%12s|", "639.46 MB"), "   639.46 MB|");
  EXPECT_EQ(format("%-5s|", "Qwen3 \xc2\xb7 0.6B"), "Qwen3 \xc2\xb7 0.6B|");
  // Two characters in four bytes: width 3 adds one space, where counting bytes would add none.
  EXPECT_EQ(format("%-3s|", "\xc3\xa9\xc3\xa9"), "\xc3\xa9\xc3\xa9 |");
  EXPECT_EQ(format("%d files %s", 17, "ok"), "17 files ok");
  EXPECT_EQ(format("%q", "a b"), "\"a b\"");
  EXPECT_EQ(format("%x", 255), "ff");
  EXPECT_EQ(format("%.2f%%", 12.345), "12.35%");
  EXPECT_EQ(format("%v", Error::msg("cause")), "cause");
}

TEST(Text, TrimLowerAndSplit) {
  EXPECT_EQ(trimSpace(" \t\xe2\x80\x83 DOWNLOAD\r\n"), "DOWNLOAD");
  EXPECT_EQ(trimSpace("\xc2\xa0"), "");
  // A lone lead byte is not white space, so trimming must leave it in place.
  EXPECT_EQ(trimSpace("x\xc2"), "x\xc2");
  EXPECT_EQ(lowerUnicode("Extra Large \xc3\x89T\xc3\x89 \xce\xa3"),
            "extra large \xc3\xa9t\xc3\xa9 \xcf\x83");
  // Three separators give four fields; empty ones are kept, including the last.
  EXPECT_EQ(split("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
  // The bullet counts as one character, and so does the stray byte: bullet, space, x and 0xff make
  // four.
  EXPECT_EQ(charCount("\xe2\x80\xa2 x\xff"), 4u);
}

// Digits only, and only values that fit in 64 bits: a sign, a space or an overflow is no number.
TEST(Text, DecimalsAreDigitsWithinSixtyFourBits) {
  // announcedLength relies on these refusals: it turns a nullopt from parseDecimal into
  // kUnreadableLength. Leading zeros are accepted, and the two long rows around INT64_MAX fix the
  // exact limit.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseDecimal(text), want);
  }
}

// Every code point with the Unicode White_Space property, and no other, counts as white space.
TEST(Text, WhiteSpaceIsExactlyTheUnicodeProperty) {
  const int32_t kWhiteSpace[] = {0x09,   0x0a,   0x0b,   0x0c,   0x0d,   0x20,   0x85,
                                 0xa0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028,
                                 0x2029, 0x202f, 0x205f, 0x3000};
  std::set<int32_t> spaces(std::begin(kWhiteSpace), std::end(kWhiteSpace));
  // Walks all 1114112 values, surrogates included. ASSERT stops at the first mismatch instead of
  // reporting thousands.
  for (int32_t r = 0; r <= 0x10ffff; ++r) {
    ASSERT_EQ(isUnicodeSpace(r), spaces.contains(r)) << std::hex << "U+" << r;
  }
  // The same set at both ends of a text (U+180E and U+200B were never or are no longer spaces).
  for (int32_t r : kWhiteSpace) {
    std::string s;
    appendRune(s, r);
    EXPECT_EQ(trimSpace(s + "x" + s), "x") << std::hex << "U+" << r;
  }
  EXPECT_EQ(trimSpace("\xe1\xa0\x8ex\xe2\x80\x8b"), "\xe1\xa0\x8ex\xe2\x80\x8b");
}

TEST(Text, AsciiCaseLeavesEveryOtherByte) {
  EXPECT_EQ(lowerAscii("Content-LENGTH @[`{ \xc3\x89T\xc3\x89"),
            "content-length @[`{ \xc3\x89t\xc3\x89");
  EXPECT_EQ(upperAscii("con\xc2\xb9.txt"), "CON\xc2\xb9.TXT");
  // The bracket and at-sign rows sit just outside A to Z and a to z, so they catch a range that is
  // one too wide. The accented pair also differs only by 0x20 in its last byte, yet must not fold.
  const std::tuple<const char*, const char*, bool> folds[] = {
      {"Content-Length", "content-length", true},
      {"HTTPS", "https", true},
      {"-", "\r", false},  // equal once bit 0x20 is set: folding must not be a bit trick
      {"[", "{", false},
      {"@", "`", false},
      {"\xc3\x89", "\xc3\xa9", false},
      {"ab", "abc", false},
  };
  for (const auto& [a, b, equal] : folds) EXPECT_EQ(equalFoldAscii(a, b), equal) << a << " ~ " << b;
  EXPECT_EQ(lowerFirst("No such file or directory"), "no such file or directory");
  EXPECT_EQ(lowerFirst("\xc3\x89t\xc3\xa9"), "\xc3\x89t\xc3\xa9");
  EXPECT_EQ(lowerFirst(""), "");
}

TEST(Text, SaturatingSumsStopAtTheRangeEnds) {
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
  // The true sum is 13.8e18, above the maximum of about 9.22e18.
  EXPECT_EQ(saturatingAdd(6900000000000000000, 6900000000000000000), kMax);
  EXPECT_EQ(saturatingAdd(kMin, -1), kMin);
  EXPECT_EQ(saturatingAdd(5, -7), -2);
  EXPECT_EQ(saturatingSub(kMin, 1), kMin);
  // The exact answer is 2^63, one more than kMax. Computing this as 0 plus the negated kMin would
  // itself overflow.
  EXPECT_EQ(saturatingSub(0, kMin), kMax);
  EXPECT_EQ(saturatingSub(kMax, kMax), 0);
}

TEST(ScopeGuard, RunsOnEveryWayOutUnlessDismissed) {
  int runs = 0;
  auto leaveEarly = [&](bool early) {
    ScopeGuard guard([&] { ++runs; });
    if (early) return;
    guard.dismiss();
  };
  leaveEarly(true);
  EXPECT_EQ(runs, 1);
  // runs is not reset between the calls, so still reading 1 shows that the dismissed guard added
  // nothing.
  leaveEarly(false);
  EXPECT_EQ(runs, 1);
}

// SHA-256 printed as 64 lower-case hexadecimal digits; the empty input has a digest of its own.
TEST(Hexsum, MatchesKnownVectors) {
  EXPECT_EQ(hexsum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexsum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quillmere
