#pragma once
// The escapers of the page template, one per place a value can stand in the page. Each keeps
// catalog text from adding markup, running script or leaving the page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

namespace quillmere {

// Where a URL value with a scheme other than http, https or mailto is sent instead.
inline constexpr char kBlockedUrl[] = "#blocked";

// HTML text and quoted attribute values: & < > " ' + become character references, NUL becomes
// U+FFFD; everything else is copied.
void appendHtmlText(std::string& out, std::string_view s);

// A URL inside a quoted attribute: a value whose scheme is not http, https or mailto (in any
// case) becomes kBlockedUrl; a relative value or an allowed one keeps its reserved characters
// and has every other character outside the URL alphabet percent-encoded (a "%" already there
// is kept); the result is then escaped as attribute text.
void appendUrlAttribute(std::string& out, std::string_view s);

// Writes one JSON value, members and elements in the order given: compact
// ({"a":1,"b":[2]}) or indented (a line per member or element, one space of indentation per
// level, "key": value). Strings are escaped as appendJsonString escapes them, so the text can
// also stand inside a script element. Keys are written as given and must need no escaping.
class JsonWriter {
 public:
  JsonWriter(std::string& out, bool indented) : out_(out), indented_(indented) {}
  void open(char bracket);       // '{' or '['
  void close(char bracket);      // '}' or ']'
  void key(std::string_view k);  // a member's key; its value follows
  void text(std::string_view s);
  void number(int64_t n);
  void boolean(bool b);
  void member(std::string_view k, std::string_view s) {
    key(k);
    text(s);
  }
  void member(std::string_view k, int64_t n) {
    key(k);
    number(n);
  }

 private:
  void item();  // the comma and line break before a member or an element
  std::string& out_;
  bool indented_;
  bool afterKey_ = false;
  std::vector<bool> empty_;  // per open level: nothing written in it yet
};

// The collections as a JSON array with the catalog's keys in the catalog's order ("mirrors"
// and a file's "name" left out when empty; "count", the number of files, after "trial" when
// counts is set, as the catalog file carries it).
void writeGroups(JsonWriter& w, const std::vector<Group>& groups, bool counts);

// The page's form of the collections: compact, without counts.
void appendGroupsJson(std::string& out, const GroupRefs& groups);

}  // namespace quillmere
