/*
 * Renders a page from a small two-file selection with the embedded template and looks for exact
 * pieces of the result, after checking that the template parses.
 */
#include "guide/page.h"

#include <gtest/gtest.h>

#include "guide/template.h"
#include "support/held_selection.h"

namespace quillmere {
namespace {

test::HeldSelection smallSelection() {
  Group g;
  g.ID = "first";
  g.Title = "Tiny <model>";
  g.Section = "models";
  // 4096 + 300; the page shows it as 4.40 kB, in units of 1000 and rounded to two decimals.
  g.Bytes = 4396;
  g.Files = {{"first/model.gguf", 4096, std::string(64, 'a'), "https://h/m", {}, 0, ""},
             {"first/README.txt", 300, std::string(64, 'b'), "https://h/r", {}, 0, ""}};
  g.Sources = {{"Demo", "https://h/", "CC0-1.0", "1"}};
  test::HeldSelection s;
  s.add(g);
  return s;
}

TEST(PageTest, EmbeddedTemplateParses) {
  std::string_view text = guidePageTemplate();
  EXPECT_TRUE(text.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  Result<PageTemplate> t = PageTemplate::parse("guide", text);
  ASSERT_TRUE(t.ok()) << t.error().text();
}

TEST(PageTest, RendersHeadAndBindingsInPlace) {
  Catalog catalog;
  // Markup and quotes in the edition show that it is escaped as HTML text.
  catalog.Edition = "2026.12 <beta> & \"more\"";
  Result<std::string> page = renderGuidePage(catalog, smallSelection(), "files-0123456789ab.csv",
                                             "SHA256-0123456789ab.txt");
  ASSERT_TRUE(page.ok()) << page.error().text();
  for (const char* literal : {
           "<meta charset=\"utf-8\">\n<title>Quillmere \xe2\x80\xa2 Your offline library</title>\n"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"
           "style-src 'unsafe-inline';script-src 'unsafe-inline';base-uri 'none';"
           "form-action 'none'\">",
           "<span class=\"mono\">Offline / 2026.12 &lt;beta&gt; &amp; &#34;more&#34;</span>",
           "<strong>4.40 kB&nbsp;\xc2\xb7&nbsp;2 files selected</strong>",
           "<a href=\"files-0123456789ab.csv\" download>File list (CSV)</a>",
           "<a href=\"SHA256-0123456789ab.txt\" download>SHA-256 list</a>",
           "const groups = [{\"id\":\"first\",\"title\":\"Tiny \\u003cmodel\\u003e\",",
       }) {
    EXPECT_NE(page->find(literal), std::string::npos) << literal;
  }
  // A binding left unrendered would still show its opening braces.
  EXPECT_EQ(page->find("{{"), std::string::npos);
}

}  // namespace
}  // namespace quillmere
