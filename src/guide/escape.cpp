#include "guide/escape.h"

#include "base/json.h"
#include "base/text.h"

namespace quillmere {
namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters a URL may carry as they are: the unreserved ones, the reserved delimiters and "%"
// (a value may already be percent-encoded). The apostrophe and parentheses, though reserved,
// are encoded so that the value stays inert in single-quoted attributes too.
bool keepsInUrl(unsigned char c) {
  if (isAsciiAlnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/': case ':':
    case ';': case '=': case '?': case '@': case '[': case ']': case '%':
      return true;
    default:
      return false;
  }
}

// A value names a scheme when a colon comes before any "/"; only web and mail links pass, so
// "javascript:" or "data:" in catalog text can never become a live link.
bool hasAllowedScheme(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view head = s.substr(0, colon);
  if (head.find('/') != std::string_view::npos) return true;
  std::string scheme = lowerAscii(head);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Writes one JSON object's members in order, with the commas between them.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Starts a member and returns the output for its value.
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;
    out_ += "\":";
    return out_;
  }
  void text(std::string_view k, std::string_view v) { appendJsonString(key(k), v); }
  void number(std::string_view k, int64_t v) { key(k) += std::to_string(v); }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes the elements of a JSON array through one function per element.
template <typename T, typename F>
void appendArray(std::string& out, const std::vector<T>& items, F element) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    element(items[i]);
  }
  out += ']';
}

}  // namespace

void appendHtmlText(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '+': out += "&#43;"; break;
      case '\0': out += "\xef\xbf\xbd"; break;
      default: out += c;
    }
  }
}

void appendUrlAttribute(std::string& out, std::string_view s) {
  if (!hasAllowedScheme(s)) {
    out += kBlockedUrl;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (keepsInUrl(c)) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  appendHtmlText(out, url);
}

void appendGroupsJson(std::string& out, const std::vector<Group>& groups) {
  appendArray(out, groups, [&](const Group& g) {
    ObjectWriter o(out);
    o.text("id", g.ID);
    o.text("title", g.Title);
    o.text("note", g.Note);
    o.text("use", g.Use);
    o.number("tier", g.Tier);
    o.text("section", g.Section);
    o.number("bytes", g.Bytes);
    o.key("trial") += g.Trial ? "true" : "false";
    appendArray(o.key("files"), g.Files, [&](const File& f) {
      ObjectWriter fo(out);
      fo.text("path", f.Path);
      fo.number("size", f.Size);
      fo.text("sha256", f.SHA);
      fo.text("url", f.URL);
      if (!f.Mirrors.empty()) {
        appendArray(fo.key("mirrors"), f.Mirrors,
                    [&](const std::string& m) { appendJsonString(out, m); });
      }
      fo.number("source", f.Source);
      if (!f.Name.empty()) fo.text("name", f.Name);
    });
    appendArray(o.key("sources"), g.Sources, [&](const Source& s) {
      ObjectWriter so(out);
      so.text("name", s.Name);
      so.text("url", s.URL);
      so.text("rights", s.Rights);
      so.text("version", s.Version);
    });
  });
}

}  // namespace quillmere
