#include "guide/template.h"

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "guide/escape.h"

// The parser walks the HTML once with a small tokenizer that knows only what decides a
// binding's place: text, comments, tags with their attributes (quoted or not), and the raw
// text of script and style elements up to their end tag. It does not check that the HTML is
// well formed; it only has to agree with a browser about where each binding stands, and it
// refuses every place where that agreement would need more than these few states.

namespace quillmere {
namespace {

enum class State { kText, kComment, kTag, kQuoted, kUnquoted, kRaw };

bool isAlpha(char c) { return (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool startsWithFold(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lowerAscii(s[at + i]) != word[i]) return false;
  }
  return true;
}

// For a browser only "</" and the element's name followed by a space, "/" or ">" end the
// raw text of a script or style element ("</scripts>" does not).
bool endsRawText(std::string_view s, size_t at, std::string_view tag) {
  size_t after = at + 2 + tag.size();
  if (s.compare(at, 2, "</") != 0 || after >= s.size() || !startsWithFold(s, at + 2, tag)) {
    return false;
  }
  return isHtmlSpace(s[after]) || s[after] == '/' || s[after] == '>';
}

// Attributes whose value the browser loads or follows as an address.
bool isUrlAttribute(std::string_view attr) {
  return attr == "href" || attr == "src" || attr == "action" || attr == "formaction" ||
         attr == "poster" || attr == "cite" || attr == "data";
}

bool isIdentifier(std::string_view s) {
  if (s.empty() || !(isAlpha(s[0]) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return isAlpha(c) || isDigit(c) || c == '_'; });
}

int lineAt(std::string_view text, size_t at) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(at), '\n'));
}

}  // namespace

Result<PageTemplate> PageTemplate::parse(std::string_view name, std::string_view text) {
  PageTemplate t;
  t.name_ = std::string(name);
  t.text_ = std::string(text);
  const std::string_view s = t.text_;
  const size_t n = s.size();

  State state = State::kText;
  std::string tag;         // the tag being read, lower case
  bool closingTag = false;
  std::string attr;        // the attribute whose value is being read
  char quote = 0;
  size_t valueStart = 0;

  for (size_t i = 0; i < n;) {
    if (s.compare(i, 2, "{{") == 0) {
      int line = lineAt(s, i);
      auto fail = [&](std::string_view what) {
        return errorf("template: %s:%d: %s", t.name_, line, what);
      };
      size_t close = s.find("}}", i + 2);
      if (close == std::string_view::npos) return fail("unclosed binding");
      std::string_view inner = s.substr(i + 2, close - i - 2);
      while (!inner.empty() && isHtmlSpace(inner.front())) inner.remove_prefix(1);
      while (!inner.empty() && isHtmlSpace(inner.back())) inner.remove_suffix(1);
      if (inner.size() < 2 || inner[0] != '.' || !isIdentifier(inner.substr(1))) {
        return fail(format("bad binding %q", inner));
      }
      Place place;
      if (state == State::kText) {
        place = Place::kText;
      } else if (state == State::kQuoted && !attr.starts_with("on") && attr != "style") {
        if (isUrlAttribute(attr) && i != valueStart) {
          return fail("a URL binding must start the attribute value");
        }
        place = isUrlAttribute(attr) ? Place::kUrl : Place::kText;
      } else if (state == State::kRaw && tag == "script") {
        place = Place::kScript;
      } else {
        return fail("binding in an unsupported place");
      }
      t.bindings_.push_back({i, close + 2, std::string(inner.substr(1)), place, line});
      i = close + 2;
      continue;
    }

    char c = s[i];
    switch (state) {
      case State::kText:
        if (c == '<' && s.compare(i, 4, "<!--") == 0) {
          state = State::kComment;
          i += 4;
        } else if (c == '<') {
          size_t j = i + 1;
          closingTag = j < n && s[j] == '/';
          if (closingTag) ++j;
          if (j < n && isAlpha(s[j])) {
            size_t k = j;
            while (k < n && (isAlpha(s[k]) || isDigit(s[k]))) ++k;
            tag = lowerAscii(s.substr(j, k - j));
            state = State::kTag;
            i = k;
          } else {
            ++i;
          }
        } else {
          ++i;
        }
        break;
      case State::kComment:
        if (s.compare(i, 3, "-->") == 0) {
          state = State::kText;
          i += 3;
        } else {
          ++i;
        }
        break;
      case State::kTag:
        if (c == '>') {
          bool raw = !closingTag && (tag == "script" || tag == "style");
          state = raw ? State::kRaw : State::kText;
          ++i;
        } else if (isHtmlSpace(c) || c == '/') {
          ++i;
        } else {
          size_t k = i;
          while (k < n && !isHtmlSpace(s[k]) && s[k] != '=' && s[k] != '>' && s[k] != '/' &&
                 s.compare(k, 2, "{{") != 0) {
            ++k;
          }
          if (k == i) {  // a stray "=" where a name belongs
            ++i;
            break;
          }
          attr = lowerAscii(s.substr(i, k - i));
          while (k < n && isHtmlSpace(s[k])) ++k;
          if (k < n && s[k] == '=') {
            ++k;
            while (k < n && isHtmlSpace(s[k])) ++k;
            if (k < n && (s[k] == '"' || s[k] == '\'')) {
              quote = s[k];
              state = State::kQuoted;
              valueStart = ++k;
            } else {
              state = State::kUnquoted;
            }
          }
          i = k;
        }
        break;
      case State::kQuoted:
        if (c == quote) state = State::kTag;
        ++i;
        break;
      case State::kUnquoted:
        if (isHtmlSpace(c) || c == '>') {
          state = State::kTag;
        } else {
          ++i;
        }
        break;
      case State::kRaw:
        if (endsRawText(s, i, tag)) {
          closingTag = true;
          state = State::kTag;
          i += 2 + tag.size();
        } else {
          ++i;
        }
        break;
    }
  }
  return t;
}

Result<std::string> PageTemplate::render(std::span<const TemplateField> fields) const {
  std::string out;
  out.reserve(text_.size());
  size_t pos = 0;
  for (const Binding& b : bindings_) {
    out.append(text_, pos, b.literalEnd - pos);
    pos = b.resume;
    auto field = std::find_if(fields.begin(), fields.end(),
                              [&](const TemplateField& f) { return f.name == b.field; });
    if (field == fields.end()) {
      return errorf("template: %s:%d: no field %s in the page data", name_, b.line, b.field);
    }
    if (const auto* text = std::get_if<std::string_view>(&field->value)) {
      if (b.place == Place::kScript) {
        appendJsonString(out, *text);
      } else if (b.place == Place::kUrl) {
        appendUrlAttribute(out, *text);
      } else {
        appendHtmlText(out, *text);
      }
    } else if (const auto* number = std::get_if<int64_t>(&field->value)) {
      out += std::to_string(*number);
    } else {
      if (b.place != Place::kScript) {
        return errorf("template: %s:%d: %s cannot stand outside a script", name_, b.line, b.field);
      }
      appendGroupsJson(out, *std::get<const std::vector<Group>*>(field->value));
    }
  }
  out.append(text_, pos);
  return out;
}

}  // namespace quillmere
