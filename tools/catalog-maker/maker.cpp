#include "maker.h"

#include <simdjson.h>

#include "base/format.h"
#include "base/json.h"

namespace quillmere {

namespace {

using simdjson::dom::element;

// Calls fill(index of the matching field, value) for each member; a key that matches no
// field is refused.
template <typename Fill>
Error eachField(element v, std::string_view what, std::initializer_list<std::string_view> fields, Fill fill) {
  simdjson::dom::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    return errorf("json: cannot unmarshal %s into field %s of type object", jsonTypeName(v), what);
  }
  for (auto field : obj) {
    int index = matchField(field.key, fields);
    if (index < 0) return errorf("json: unknown field %q", field.key);
    if (Error e = fill(index, field.value)) return e;
  }
  return {};
}

template <typename Each>
Error eachItem(element v, std::string_view what, Each each) {
  simdjson::dom::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) {
    return errorf("json: cannot unmarshal %s into field %s of type array", jsonTypeName(v), what);
  }
  for (element item : arr) {
    if (Error e = each(item)) return e;
  }
  return {};
}

Error readFile(element v, File& f) {
  return eachField(v, "files", {"path", "url", "mirrors", "source", "name"}, [&](int i, element val) -> Error {
    switch (i) {
      case 0: return jsonText(val, "files.path", f.Path);
      case 1: return jsonText(val, "files.url", f.URL);
      case 2:
        f.Mirrors.clear();
        return eachItem(val, "files.mirrors", [&](element m) { return jsonText(m, "files.mirrors", f.Mirrors.emplace_back()); });
      case 3: return jsonInt(val, "files.source", f.Source);
      default: return jsonText(val, "files.name", f.Name);
    }
  });
}

Error readSourceEntry(element v, Source& s) {
  return eachField(v, "sources", {"name", "url", "rights", "version"}, [&](int i, element val) -> Error {
    switch (i) {
      case 0: return jsonText(val, "sources.name", s.Name);
      case 1: return jsonText(val, "sources.url", s.URL);
      case 2: return jsonText(val, "sources.rights", s.Rights);
      default: return jsonText(val, "sources.version", s.Version);
    }
  });
}

Error readGroup(element v, Group& g) {
  return eachField(v, "groups", {"id", "title", "note", "use", "tier", "section", "trial", "files", "sources"},
                   [&](int i, element val) -> Error {
    switch (i) {
      case 0: return jsonText(val, "groups.id", g.ID);
      case 1: return jsonText(val, "groups.title", g.Title);
      case 2: return jsonText(val, "groups.note", g.Note);
      case 3: return jsonText(val, "groups.use", g.Use);
      case 4: return jsonInt(val, "groups.tier", g.Tier);
      case 5: return jsonText(val, "groups.section", g.Section);
      case 6: return jsonBool(val, "groups.trial", g.Trial);
      case 7:
        g.Files.clear();
        return eachItem(val, "groups.files", [&](element f) { return readFile(f, g.Files.emplace_back()); });
      default:
        g.Sources.clear();
        return eachItem(val, "groups.sources", [&](element s) { return readSourceEntry(s, g.Sources.emplace_back()); });
    }
  });
}

// A pretty-printing writer: one space of indentation per level, "key": value members.
class Writer {
 public:
  void open(char bracket) {
    out_ += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += bracket;
  }
  void key(std::string_view k) {
    item();
    appendJsonString(out_, k);
    out_ += ": ";
  }
  void item() {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline();
  }
  void text(std::string_view s) { appendJsonString(out_, s); }
  void number(int64_t n) { out_ += std::to_string(n); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void member(std::string_view k, std::string_view s) { key(k); text(s); }
  void member(std::string_view k, int64_t n) { key(k); number(n); }
  std::string finish() { return std::move(out_) + "\n"; }

 private:
  void newline() {
    out_ += '\n';
    out_.append(first_.size(), ' ');
  }
  std::string out_;
  std::vector<bool> first_;  // per open level: nothing written in it yet
};

void writeFile(Writer& w, const File& f) {
  w.item();
  w.open('{');
  w.member("path", f.Path);
  w.member("size", f.Size);
  w.member("sha256", f.SHA);
  w.member("url", f.URL);
  if (!f.Mirrors.empty()) {
    w.key("mirrors");
    w.open('[');
    for (const std::string& m : f.Mirrors) {
      w.item();
      w.text(m);
    }
    w.close(']');
  }
  w.member("source", f.Source);
  if (!f.Name.empty()) w.member("name", f.Name);
  w.close('}');
}

void writeGroup(Writer& w, const Group& g) {
  w.item();
  w.open('{');
  w.member("id", g.ID);
  w.member("title", g.Title);
  w.member("note", g.Note);
  w.member("use", g.Use);
  w.member("tier", g.Tier);
  w.member("section", g.Section);
  w.member("bytes", g.Bytes);
  w.key("trial");
  w.boolean(g.Trial);
  w.member("count", static_cast<int64_t>(g.Files.size()));
  w.key("files");
  w.open('[');
  for (const File& f : g.Files) writeFile(w, f);
  w.close(']');
  w.key("sources");
  w.open('[');
  for (const Source& s : g.Sources) {
    w.item();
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

}  // namespace

Result<Catalog> readSource(std::string_view json) {
  simdjson::dom::parser parser;
  element root;
  if (auto code = parser.parse(simdjson::padded_string(json)).get(root)) return jsonSyntaxError(code);
  Catalog c;
  Error e = eachField(root, "catalog", {"edition", "groups"}, [&](int i, element val) -> Error {
    if (i == 0) return jsonText(val, "edition", c.Edition);
    c.Groups.clear();
    return eachItem(val, "groups", [&](element g) { return readGroup(g, c.Groups.emplace_back()); });
  });
  if (e) return e;
  return c;
}

Error measureCatalog(Catalog& catalog, const Measure& measure, bool checkMirrors) {
  for (Group& g : catalog.Groups) {
    g.Bytes = 0;
    for (File& f : g.Files) {
      Result<Measured> got = measure(f.URL);
      if (!got.ok()) return errorf("cannot measure %s (%w)", f.URL, got.error());
      f.Size = got->size;
      f.SHA = got->sha;
      g.Bytes += f.Size;
      if (!checkMirrors) continue;
      for (const std::string& mirror : f.Mirrors) {
        Result<Measured> copy = measure(mirror);
        if (!copy.ok()) return errorf("cannot measure %s (%w)", mirror, copy.error());
        if (copy->size != f.Size || copy->sha != f.SHA) return errorf("mirror %s differs from %s", mirror, f.URL);
      }
    }
  }
  return {};
}

std::string catalogJson(const Catalog& catalog) {
  Writer w;
  w.open('{');
  w.member("edition", catalog.Edition);
  w.key("groups");
  w.open('[');
  for (const Group& g : catalog.Groups) writeGroup(w, g);
  w.close(']');
  w.close('}');
  return w.finish();
}

std::string planJson(std::string_view catalogHash, const std::vector<std::string>& groups) {
  Writer w;
  w.open('{');
  w.member("format", int64_t{1});
  w.member("catalog", catalogHash);
  w.key("groups");
  w.open('[');
  for (const std::string& id : groups) {
    w.item();
    w.text(id);
  }
  w.close(']');
  w.close('}');
  return w.finish();
}

}  // namespace quillmere
