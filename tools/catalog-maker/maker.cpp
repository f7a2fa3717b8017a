#include "maker.h"

#include "base/format.h"
#include "guide/escape.h"
#include "main/catalog.h"

namespace quillmere {

Result<Catalog> readSource(std::string_view json) {
  Catalog c;
  SourcePlace place;
  if (Error e = decodeSource(json, c, place)) return e;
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
  std::string out;
  JsonWriter w(out, true);
  w.open('{');
  w.member("edition", catalog.Edition);
  w.key("groups");
  writeGroups(w, catalog.Groups, true);
  w.close('}');
  return out + "\n";
}

std::string planJson(std::string_view catalogHash, const std::vector<std::string>& groups) {
  std::string out;
  JsonWriter w(out, true);
  w.open('{');
  w.member("format", int64_t{1});
  w.member("catalog", catalogHash);
  w.key("groups");
  w.open('[');
  for (const std::string& id : groups) w.text(id);
  w.close(']');
  w.close('}');
  return out + "\n";
}

}  // namespace quillmere
