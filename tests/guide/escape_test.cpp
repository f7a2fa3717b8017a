/*
 * Checks the escaping for three places in a generated page: HTML text, URL attributes and JSON
 * inside a script element. Each function appends to a string, and the tests compare the complete
 * result, so both what is escaped and what is left alone are fixed.
 */
#include "guide/escape.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(EscapeTest, HtmlTextTurnsMarkupIntoCharacterReferences) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Text is always taken as raw, so &amp; has its ampersand escaped again and becomes &amp;amp;.
  // The explicit length 8 keeps the NUL inside the input, which must come out as U+FFFD.
  const Case cases[] = {
      {"Demo 1 \xc2\xb7 caf\xc3\xa9", "Demo 1 \xc2\xb7 caf\xc3\xa9"},
      {"</script><img src=x onerror=alert(1)>",
       "&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"a & b \"c\" 'd' 1+1", "a &amp; b &#34;c&#34; &#39;d&#39; 1&#43;1"},
      {"&amp;", "&amp;amp;"},
      {std::string("nul\0here", 8), "nul\xef\xbf\xbdhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    appendHtmlText(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(EscapeTest, UrlAttributeAllowsOnlyWebAndMailSchemes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A colon marks a scheme only when no slash precedes it, so dir/with:colon passes as a relative
  // path. Schemes match in any case, and a leading space or an inner tab does not hide one. A
  // refused URL is replaced whole by #blocked. In accepted ones, existing %20 sequences are kept
  // rather than encoded twice, while & and + become character references.
  const Case cases[] = {
      {"files-0123456789ab.csv", "files-0123456789ab.csv"},
      {"SHA256-0123456789ab.txt", "SHA256-0123456789ab.txt"},
      {"https://example.org/a?b=1&c=2#top", "https://example.org/a?b=1&amp;c=2#top"},
      {"HTTP://example.org/", "HTTP://example.org/"},
      {"mailto:owner@example.org", "mailto:owner@example.org"},
      {"dir/with:colon", "dir/with:colon"},
      {"javascript:alert(1)", "#blocked"},
      {"JavaScript:alert(1)", "#blocked"},
      {" javascript:alert(1)", "#blocked"},
      {"java\tscript:alert(1)", "#blocked"},
      {"data:text/html,<script>alert(1)</script>", "#blocked"},
      {"vbscript:x", "#blocked"},
      {"file:///etc/passwd", "#blocked"},
      {"a b\"c'd(e)<f>", "a%20b%22c%27d%28e%29%3Cf%3E"},
      {"\"><img src=x onerror=alert(1)>", "%22%3E%3Cimg%20src=x%20onerror=alert%281%29%3E"},
      {"already%20encoded", "already%20encoded"},
      {"caf\xc3\xa9\x01", "caf%C3%A9%01"},
      {"1+1", "1&#43;1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    appendUrlAttribute(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// The JSON stands inside a script element: nothing in it may end the element or the string.
TEST(EscapeTest, GroupsJsonUsesCatalogKeysAndCannotCloseTheScript) {
  Group g;
  g.ID = "first";
  g.Title = "</script><img src=x onerror=alert(1)>";
  g.Note = "a & b \xe2\x80\xa8 \xe2\x80\xa9 \"q\" \\ \n";
  g.Use = "bad \xff byte";
  g.Tier = 2;
  g.Section = "models";
  g.Bytes = 30;
  g.Trial = true;
  // The two files differ in their optional parts: the first has a mirror and a name, the second
  // neither, so its mirrors and name keys are left out. source is written even when it is 0, as in
  // the first file.
  g.Files = {{"first/a.gguf", 10, std::string(64, 'a'), "https://h/a", {"https://m/a"}, 0, "Model"},
             {"first/b.txt", 20, std::string(64, 'b'), "https://h/b", {}, 1, ""}};
  g.Sources = {{"Repo", "https://h/", "MIT", "v1"}, {"Other", "https://o/", "CC0-1.0", ""}};
  // A nearly empty group shows which keys do not depend on a value: its title, tier, bytes and
  // trial are still written as "", 0, 0 and false, and so are the four empty texts of its source.
  Group second;
  second.ID = "x";
  second.Files = {{"x/y", 0, std::string(64, 'c'), "https://h/y", {}, 0, ""}};
  second.Sources = {{"", "", "", ""}};

  std::string out;
  appendGroupsJson(out, {g, second});
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  EXPECT_EQ(
      out,
      "[{\"id\":\"first\",\"title\":\"\\u003c/script\\u003e\\u003cimg src=x onerror=alert(1)"
      "\\u003e\",\"note\":\"a \\u0026 b \\u2028 \\u2029 \\\"q\\\" \\\\ \\n\","
      "\"use\":\"bad \\ufffd byte\",\"tier\":2,\"section\":\"models\",\"bytes\":30,"
      "\"trial\":true,\"files\":["
      "{\"path\":\"first/a.gguf\",\"size\":10,\"sha256\":\"" +
          a +
          "\",\"url\":\"https://h/a\","
          "\"mirrors\":[\"https://m/a\"],\"source\":0,\"name\":\"Model\"},"
          "{\"path\":\"first/b.txt\",\"size\":20,\"sha256\":\"" +
          b +
          "\",\"url\":\"https://h/b\","
          "\"source\":1}],"
          "\"sources\":[{\"name\":\"Repo\",\"url\":\"https://h/"
          "\",\"rights\":\"MIT\",\"version\":\"v1\"},"
          "{\"name\":\"Other\",\"url\":\"https://o/\",\"rights\":\"CC0-1.0\",\"version\":\"\"}]},"
          "{\"id\":\"x\",\"title\":\"\",\"note\":\"\",\"use\":\"\",\"tier\":0,\"section\":\"\","
          "\"bytes\":0,\"trial\":false,\"files\":[{\"path\":\"x/y\",\"size\":0,\"sha256\":\"" +
          c +
          "\",\"url\":\"https://h/y\",\"source\":0}],"
          "\"sources\":[{\"name\":\"\",\"url\":\"\",\"rights\":\"\",\"version\":\"\"}]}]");
  // These checks repeat the central rule apart from the long literal: with no raw < in the output,
  // no closing script tag can occur in it.
  EXPECT_EQ(out.find('<'), std::string::npos);
  EXPECT_EQ(out.find("\xe2\x80\xa8"), std::string::npos);
}

}  // namespace
}  // namespace quillmere
