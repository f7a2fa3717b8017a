#include "guide/escape.h"

#include "base/ascii.h"
#include "base/json_writer.h"
#include "base/text.h"

namespace quillmere {
namespace {

// Characters a URL may carry as they are: the unreserved ones, the reserved delimiters and "%"
// (a value may already be percent-encoded). The apostrophe and parentheses, though reserved,
// are encoded so that the value stays inert in single-quoted attributes too.
bool keepsInUrl(unsigned char c) {
  if (isAsciiAlnum(static_cast<char>(c))) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '#':
    case '$':
    case '&':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']':
    case '%': return true;
    default: return false;
  }
}

// A value names a scheme when a colon comes before any "/"; only web and mail links pass, so
// "javascript:" or "data:" in catalog text can never become a live link.
bool hasAllowedScheme(std::string_view s) {
  // "images/a:b" has a slash before its colon and passes as relative; ":x" has an empty scheme and
  // is refused.
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view head = s.substr(0, colon);
  if (head.find('/') != std::string_view::npos) return true;
  std::string scheme = lowerAscii(head);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace

// A single pass over the input never revisits what it wrote, so the "&" of an inserted reference
// is not escaped again.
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
  // HTML escaping has to come last: "&" passes the URL step unchanged and becomes "&amp;" only
  // here. A two-byte character such as U+00E9 arrives as "%C3%A9".
  appendHtmlText(out, url);
}

void appendGroupsJson(std::string& out, const GroupRefs& groups) {
  JsonWriter w(out, false);
  writeGroups(w, groups, false);
}

}  // namespace quillmere
