#include "guide/template.h"

#include <algorithm>

#include "base/ascii.h"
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
  if (s.empty() || !(isAsciiLetter(s[0]) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return isAsciiAlnum(c) || c == '_'; });
}

int lineAt(std::string_view text, size_t at) {
  return 1 + static_cast<int>(
                 std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(at), '\n'));
}

}  // namespace

// The tokenizer: where the walk stands in the HTML, with just enough state to tell the place
// of a binding found there. Each step reads past one token or one character of the current
// state and returns the index after it.
class PageTemplate::Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  size_t step(size_t i) {
    switch (state_) {
      case State::kText: return text(i);
      case State::kComment: return comment(i);
      case State::kTag: return tagContent(i);
      case State::kQuoted: return quoted(i);
      case State::kUnquoted: return unquoted(i);
      case State::kRaw: return raw(i);
    }
    return i + 1;
  }

  // The place of a binding that starts at i; nullptr, or the refusal when it has none.
  const char* placeAt(size_t i, Place& place) const {
    if (state_ == State::kText) {
      place = Place::kText;
    } else if (state_ == State::kQuoted && !attr_.starts_with("on") && attr_ != "style") {
      if (isUrlAttribute(attr_) && i != valueStart_) {
        return "a URL binding must start the attribute value";
      }
      place = isUrlAttribute(attr_) ? Place::kUrl : Place::kText;
    } else if (state_ == State::kRaw && tag_ == "script") {
      place = Place::kScript;
    } else {
      return "binding in an unsupported place";
    }
    return nullptr;
  }

 private:
  size_t text(size_t i) {
    if (s_.compare(i, 4, "<!--") == 0) {
      state_ = State::kComment;
      return i + 4;
    }
    if (s_[i] != '<') return i + 1;
    size_t j = i + 1;
    closingTag_ = j < s_.size() && s_[j] == '/';
    if (closingTag_) ++j;
    if (j >= s_.size() || !isAsciiLetter(s_[j])) return i + 1;
    size_t k = j;
    while (k < s_.size() && isAsciiAlnum(s_[k])) ++k;
    tag_ = lowerAscii(s_.substr(j, k - j));
    state_ = State::kTag;
    return k;
  }

  size_t comment(size_t i) {
    if (s_.compare(i, 3, "-->") != 0) return i + 1;
    state_ = State::kText;
    return i + 3;
  }

  // Inside a tag, between attributes: the end of the tag, or the next attribute's name and,
  // when it has one, the start of its value.
  size_t tagContent(size_t i) {
    const size_t n = s_.size();
    char c = s_[i];
    if (c == '>') {
      bool raw = !closingTag_ && (tag_ == "script" || tag_ == "style");
      state_ = raw ? State::kRaw : State::kText;
      return i + 1;
    }
    if (isHtmlSpace(c) || c == '/') return i + 1;
    size_t k = i;
    while (k < n && !isHtmlSpace(s_[k]) && s_[k] != '=' && s_[k] != '>' && s_[k] != '/' &&
           s_.compare(k, 2, "{{") != 0) {
      ++k;
    }
    if (k == i) return i + 1;  // a stray "=" where a name belongs
    attr_ = lowerAscii(s_.substr(i, k - i));
    while (k < n && isHtmlSpace(s_[k])) ++k;
    if (k < n && s_[k] == '=') {
      ++k;
      while (k < n && isHtmlSpace(s_[k])) ++k;
      if (k < n && (s_[k] == '"' || s_[k] == '\'')) {
        quote_ = s_[k];
        state_ = State::kQuoted;
        valueStart_ = ++k;
      } else {
        state_ = State::kUnquoted;
      }
    }
    return k;
  }

  size_t quoted(size_t i) {
    if (s_[i] == quote_) state_ = State::kTag;
    return i + 1;
  }

  size_t unquoted(size_t i) {
    if (!isHtmlSpace(s_[i]) && s_[i] != '>') return i + 1;
    state_ = State::kTag;
    return i;
  }

  size_t raw(size_t i) {
    if (!endsRawText(s_, i, tag_)) return i + 1;
    closingTag_ = true;
    state_ = State::kTag;
    return i + 2 + tag_.size();
  }

  std::string_view s_;
  State state_ = State::kText;
  std::string tag_;  // the tag being read, lower case
  bool closingTag_ = false;
  std::string attr_;  // the attribute whose value is being read
  char quote_ = 0;
  size_t valueStart_ = 0;
};

Result<PageTemplate::Binding> PageTemplate::readBinding(const Scanner& scanner, size_t at) const {
  const std::string_view s = text_;
  const int line = lineAt(s, at);
  auto fail = [&](std::string_view what) {
    return errorf("template: %s:%d: %s", name_, line, what);
  };
  size_t close = s.find("}}", at + 2);
  if (close == std::string_view::npos) return fail("unclosed binding");
  std::string_view inner = s.substr(at + 2, close - at - 2);
  while (!inner.empty() && isHtmlSpace(inner.front())) inner.remove_prefix(1);
  while (!inner.empty() && isHtmlSpace(inner.back())) inner.remove_suffix(1);
  if (inner.size() < 2 || inner[0] != '.' || !isIdentifier(inner.substr(1))) {
    return fail(format("bad binding %q", inner));
  }
  Place place = Place::kText;
  if (const char* refused = scanner.placeAt(at, place)) return fail(refused);
  return Binding{at, close + 2, std::string(inner.substr(1)), place, line};
}

Result<PageTemplate> PageTemplate::parse(std::string_view name, std::string_view text) {
  PageTemplate t;
  t.name_ = std::string(name);
  t.text_ = std::string(text);
  const std::string_view s = t.text_;
  Scanner scanner(s);
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "{{") != 0) {
      i = scanner.step(i);
      continue;
    }
    Result<Binding> binding = t.readBinding(scanner, i);
    if (!binding.ok()) return binding.error();
    i = binding->resume;
    t.bindings_.push_back(std::move(*binding));
  }
  return t;
}

namespace {

// More than the JSON of groups takes: every text at most doubled by escapes (\u2028 and \u003c
// are six bytes for three and one, but stand in prose, not in paths and digests, which make
// up the bulk), and the keys and numbers of each record.
size_t groupsJsonBound(const GroupRefs& groups) {
  size_t n = 2;
  for (const Group& g : groups) {
    n += 256 + 2 * (g.ID.size() + g.Title.size() + g.Note.size() + g.Use.size() + g.Section.size());
    for (const File& f : g.Files) {
      n += 128 + 2 * (f.Path.size() + f.SHA.size() + f.URL.size() + f.Name.size());
      for (const std::string& m : f.Mirrors) n += 4 + 2 * m.size();
    }
    for (const Source& src : g.Sources) {
      n += 96 + 2 * (src.Name.size() + src.URL.size() + src.Rights.size() + src.Version.size());
    }
  }
  return n;
}

}  // namespace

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
      const GroupRefs& groups = *std::get<const GroupRefs*>(field->value);
      // The page of a large selection runs to megabytes; growing it by doubling would hold the
      // old and the new buffer at once. Pages reserved beyond what is written stay untouched.
      out.reserve(out.size() + groupsJsonBound(groups) + (text_.size() - pos));
      appendGroupsJson(out, groups);
    }
  }
  out.append(text_, pos);
  return out;
}

}  // namespace quillmere
