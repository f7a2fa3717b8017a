/*
 * Runs small templates through parsing and rendering and compares the exact output or error text.
 * Parsing rejects bad syntax and bindings in places where no escaping can be chosen; rendering
 * looks up the fields and rejects a value that does not fit its place. renderWith joins both
 * stages, while the table of refusals calls parse alone, which shows that those fail before any
 * field is known.
 */
#include "guide/template.h"

#include <array>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

Result<std::string> renderWith(std::string_view text, std::span<const TemplateField> fields) {
  Result<PageTemplate> t = PageTemplate::parse("guide", text);
  if (!t.ok()) return t.error();
  return t->render(fields);
}

// The same hostile value comes out differently in each place it stands.
TEST(TemplateTest, EscapesEachBindingForItsPlace) {
  Group group;
  group.ID = "a<b";
  const GroupRefs groups{group};
  const std::array<TemplateField, 4> fields = {{
      {"V", std::string_view("javascript:'<b>&\"")},
      {"Rel", std::string_view("files-1 2.csv")},
      {"N", int64_t{42}},
      {"Groups", &groups},
  }};
  // The javascript: text becomes #blocked as a whole href but is merely escaped in title, and
  // inside the script it turns into a quoted JSON string. A closing tag named scripts does not end
  // the script element, so the binding after it is still written as a string; the mixed-case one
  // with a space does, and the last binding is HTML text again.
  Result<std::string> out = renderWith(
      "<!DOCTYPE html><p class=x>{{.V}} {{ .N }}</p>"
      "<a href=\"{{.V}}\" title='{{.V}}'>x</a><a href='{{.Rel}}#top' download>y</a>"
      "<script>const v = {{.V}}, n = {{.N}}; const g = {{.Groups}};</script>"
      "<SCRIPT type=\"module\">if (1 </scripts> 2) x({{.V}});</Script >{{.V}}",
      fields);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(
      *out,
      "<!DOCTYPE html><p class=x>javascript:&#39;&lt;b&gt;&amp;&#34; 42</p>"
      "<a href=\"#blocked\" title='javascript:&#39;&lt;b&gt;&amp;&#34;'>x</a>"
      "<a href='files-1%202.csv#top' download>y</a>"
      "<script>const v = \"javascript:'\\u003cb\\u003e\\u0026\\\"\", n = 42; const g = "
      "[{\"id\":\"a\\u003cb\",\"title\":\"\",\"note\":\"\",\"use\":\"\",\"tier\":0,"
      "\"section\":\"\",\"bytes\":0,\"trial\":false,\"files\":[],\"sources\":[]}];</script>"
      "<SCRIPT type=\"module\">if (1 </scripts> 2) x(\"javascript:'\\u003cb\\u003e\\u0026\\\"\");"
      "</Script >javascript:&#39;&lt;b&gt;&amp;&#34;");
}

TEST(TemplateTest, RefusesBindingsWhereEscapingCannotBeDecided) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"<p>{{.V</p>", "template: guide:1: unclosed binding"},
      {"\n\n<p>{{V}}</p>", "template: guide:3: bad binding \"V\""},
      {"<p>{{.V W}}</p>", "template: guide:1: bad binding \".V W\""},
      {"<p>{{.}}</p>", "template: guide:1: bad binding \".\""},
      {"<a {{.V}}>", "template: guide:1: binding in an unsupported place"},
      {"<a href={{.V}}>", "template: guide:1: binding in an unsupported place"},
      {"<a onclick=\"{{.V}}\">", "template: guide:1: binding in an unsupported place"},
      {"<a style=\"{{.V}}\">", "template: guide:1: binding in an unsupported place"},
      {"<style>p{}{{.V}}</style>", "template: guide:1: binding in an unsupported place"},
      {"<!-- {{.V}} -->", "template: guide:1: binding in an unsupported place"},
      {"<a href=\"./{{.V}}\">", "template: guide:1: a URL binding must start the attribute value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<PageTemplate> t = PageTemplate::parse("guide", c.text);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().text(), c.error);
  }
}

TEST(TemplateTest, RenderFailsForMissingFieldsAndCollectionsOutsideAScript) {
  // An empty list is enough, because the refusal comes from the place of the binding and not from
  // what the list holds.
  const GroupRefs groups;
  const std::array<TemplateField, 1> fields = {{{"Groups", &groups}}};
  // Edition stands on the second line, hence guide:2; parse accepts the name, since the fields
  // arrive only with render.
  Result<std::string> missing = renderWith("<p>\n{{.Edition}}</p>", fields);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "template: guide:2: no field Edition in the page data");
  Result<std::string> outside = renderWith("<p>{{.Groups}}</p>", fields);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().text(), "template: guide:1: Groups cannot stand outside a script");
}

}  // namespace
}  // namespace quillmere
