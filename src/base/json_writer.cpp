/*
 * Writes JSON piece by piece into a caller's string and serializes catalog groups with it. Keys,
 * values and opening brackets first pass through item(), which decides on the comma and line break
 * from two pieces of state: whether a key was just written, and whether the current level is still
 * empty. Calls must nest properly, with a value after each key and a close for each open, since
 * the writer does not check this.
 */
#include "base/json_writer.h"

#include "base/json.h"

namespace quillmere {

void JsonWriter::item() {
  // A value after its key stays on the key's line; key() has already written the separator.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // No level is open, so this is the outermost value.
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  if (indented_) {
    out_ += '\n';
    // The number of open levels is the indentation: one space inside the outermost bracket, two
    // inside the next.
    out_.append(empty_.size(), ' ');
  }
}

void JsonWriter::open(char bracket) {
  item();
  out_ += bracket;
  empty_.push_back(true);
}

void JsonWriter::close(char bracket) {
  bool empty = empty_.back();
  // Popped before indenting, so the bracket lines up with the line that opened it. An empty level
  // closes at once, as "[]".
  empty_.pop_back();
  if (indented_ && !empty) {
    out_ += '\n';
    out_.append(empty_.size(), ' ');
  }
  out_ += bracket;
}

void JsonWriter::key(std::string_view k) {
  item();
  out_ += '"';
  out_ += k;
  out_ += indented_ ? "\": " : "\":";
  afterKey_ = true;
}

void JsonWriter::text(std::string_view s) {
  item();
  appendJsonString(out_, s);
}

void JsonWriter::number(int64_t n) {
  item();
  out_ += std::to_string(n);
}

void JsonWriter::boolean(bool b) {
  item();
  out_ += b ? "true" : "false";
}

namespace {

// Over the catalog's own records or over a selection's references to them.
template <typename Groups>
void writeGroupsOf(JsonWriter& w, const Groups& groups, bool counts) {
  w.open('[');
  for (const Group& g : groups) {
    w.open('{');
    w.member("id", g.ID);
    w.member("title", g.Title);
    w.member("note", g.Note);
    w.member("use", g.Use);
    w.member("tier", g.Tier);
    w.member("section", g.Section);
    w.member("bytes", g.Bytes);
    w.key("trial");
    // member() has no overload for bool; a bool passed to it would convert to an integer and print
    // as 1 or 0.
    w.boolean(g.Trial);
    if (counts) w.member("count", static_cast<int64_t>(g.Files.size()));
    w.key("files");
    w.open('[');
    for (const File& f : g.Files) {
      w.open('{');
      w.member("path", f.Path);
      w.member("size", f.Size);
      w.member("sha256", f.SHA);
      w.member("url", f.URL);
      if (!f.Mirrors.empty()) {
        w.key("mirrors");
        w.open('[');
        for (const std::string& m : f.Mirrors) w.text(m);
        w.close(']');
      }
      w.member("source", f.Source);
      if (!f.Name.empty()) w.member("name", f.Name);
      w.close('}');
    }
    w.close(']');
    w.key("sources");
    w.open('[');
    for (const Source& s : g.Sources) {
      w.open('{');
      w.member("name", s.Name);
      w.member("url", s.URL);
      w.member("rights", s.Rights);
      w.member("version", s.Version);
      w.close('}');
    }
    w.close(']');
    w.close('}');
  }
  w.close(']');
}

}  // namespace

void writeGroups(JsonWriter& w, const std::vector<Group>& groups, bool counts) {
  writeGroupsOf(w, groups, counts);
}

void writeGroups(JsonWriter& w, const GroupRefs& groups, bool counts) {
  writeGroupsOf(w, groups, counts);
}

}  // namespace quillmere
