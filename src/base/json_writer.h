#pragma once
// The program's own JSON writer and the catalog's serializer on it: the catalog maker writes
// catalogs and plan files with them, the page embeds the selected collections.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

namespace quillmere {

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
// The same over a selection's references to the catalog's records.
void writeGroups(JsonWriter& w, const GroupRefs& groups, bool counts);

}  // namespace quillmere
