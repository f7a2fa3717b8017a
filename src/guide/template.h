#pragma once
// The page template: HTML with bindings written "{{.Name}}". Parsing finds where each binding
// stands and fixes its escaping from that place, so the template's author cannot forget one:
//   - in HTML text or a quoted attribute value: HTML-escaped text (escape.h);
//   - at the start of a quoted href or src value: a URL (scheme checked, percent-encoded,
//     then attribute-escaped);
//   - inside a script element: JSON (text as a JSON string, a number as is, the collections
//     as their JSON array).
// Bindings anywhere else (inside a tag, an unquoted or event-handler attribute, a style
// element, a comment, or the middle of a URL) are refused when the template is parsed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace quillmere {

// One field of the data a template is rendered with. The referenced values must stay alive
// while render() runs.
struct TemplateField {
  std::string_view name;
  std::variant<std::string_view, int64_t, const GroupRefs*> value;
};

class PageTemplate {
 public:
  // Parses text (copied) as the template called name. Errors, with the line of the fault:
  // "template: <name>:<line>: unclosed binding", "template: <name>:<line>: bad binding %q",
  // "template: <name>:<line>: binding in an unsupported place", "template: <name>:<line>:
  // a URL binding must start the attribute value".
  static Result<PageTemplate> parse(std::string_view name, std::string_view text);

  // The page with every binding replaced by its field's value, escaped for its place. Errors:
  // "template: <name>:<line>: no field %s in the page data"; "template: <name>:<line>: %s
  // cannot stand outside a script" for the collections outside a script element.
  Result<std::string> render(std::span<const TemplateField> fields) const;

 private:
  enum class Place { kText, kUrl, kScript };
  struct Binding {
    size_t literalEnd;  // the literal text before the binding is text_[previous end, literalEnd)
    size_t resume;      // where the text continues after the binding
    std::string field;
    Place place;
    int line;
  };

  class Scanner;

  // The binding whose "{{" stands at text_[at], placed by where scanner stands; or the
  // parse error.
  Result<Binding> readBinding(const Scanner& scanner, size_t at) const;

  std::string name_;
  std::string text_;
  std::vector<Binding> bindings_;
};

}  // namespace quillmere
