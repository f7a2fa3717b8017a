/*
 * Fills the catalog's records in place from a parsed JSON tree. Each record decoder passes its key
 * names to eachMember, whose callback stores the value in the matching field, while eachElement
 * runs the nested lists. The first error ends the whole walk, leaving what was decoded so far in
 * the records. Along the way decodeInto updates the current place and hands each finished
 * collection to the checking thread, when the caller supplied them. groupsShape is a separate pass
 * that counts collections and files without decoding them.
 */
#include "main/catalog_decode.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "base/json.h"

namespace quillmere {

using simdjson::dom::element;

namespace {

// Calls fill(field index, value) for each member of v that matches one of fields; "what" names
// the object in errors. Indexes in measured are fields a source description must not give.
template <typename Fill>
Error eachMember(const Decoding& how, element v, std::string_view what,
                 std::initializer_list<std::string_view> fields,
                 std::initializer_list<int> measured, Fill fill) {
  simdjson::dom::object obj;
  // A null object counts as one with no members, so the record keeps the values it had.
  if (v.is_null()) return {};
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    return jsonTypeMismatch(v, what, "object");
  }
  for (auto field : obj) {
    // The index is the key's position in fields, and the callers' switch cases rely on it:
    // reordering a list means renumbering its cases. A key that appears twice calls fill twice, so
    // the later value is stored over the earlier one.
    int index = matchField(field.key, fields);
    if (how.source &&
        (index < 0 || std::find(measured.begin(), measured.end(), index) != measured.end())) {
      return jsonUnknownField(field.key);
    }
    if (index < 0) continue;
    if (Error e = fill(index, field.value)) return e;
  }
  return {};
}

// Calls each(item) in array order and stops at the first error. Null counts as an empty array, so
// "files": null leaves an empty list, because the callers clear theirs beforehand.
template <typename Each>
Error eachElement(element v, std::string_view what, Each each) {
  simdjson::dom::array arr;
  if (v.is_null()) return {};
  if (v.get_array().get(arr) != simdjson::SUCCESS) {
    return jsonTypeMismatch(v, what, "array");
  }
  for (element item : arr) {
    if (Error e = each(item)) return e;
  }
  return {};
}

Error decodeSourceRecord(const Decoding& how, element v, Source& s) {
  return eachMember(how, v, "sources", {"name", "url", "rights", "version"}, {},
                    [&](int i, element val) -> Error {
                      switch (i) {
                        case 0: return jsonText(val, "sources.name", s.Name);
                        case 1: return jsonText(val, "sources.url", s.URL);
                        case 2: return jsonText(val, "sources.rights", s.Rights);
                        default: return jsonText(val, "sources.version", s.Version);
                      }
                    });
}

Error decodeFile(const Decoding& how, element v, File& f) {
  return eachMember(how, v, "files", {"path", "size", "sha256", "url", "mirrors", "source", "name"},
                    {}, [&](int i, element val) -> Error {
                      switch (i) {
                        case 0: return jsonText(val, "files.path", f.Path);
                        case 1: return jsonInt(val, "files.size", f.Size);
                        case 2: return jsonText(val, "files.sha256", f.SHA);
                        case 3: return jsonText(val, "files.url", f.URL);
                        case 4:
                          // Cleared first so that a repeated key replaces the earlier list instead
                          // of adding to it.
                          f.Mirrors.clear();
                          return eachElement(val, "files.mirrors", [&](element m) {
                            return jsonText(m, "files.mirrors", f.Mirrors.emplace_back());
                          });
                        case 5: return jsonInt(val, "files.source", f.Source);
                        default: return jsonText(val, "files.name", f.Name);
                      }
                    });
}

// The measured indexes 6 and 10 are "bytes" and "count" in the list below; they must be changed
// along with it.
Error decodeGroup(const Decoding& how, element v, Group& g) {
  return eachMember(how, v, "groups",
                    {"id", "title", "note", "use", "tier", "section", "bytes", "trial", "files",
                     "sources", "count"},
                    {6, 10}, [&](int i, element val) -> Error {
                      switch (i) {
                        case 0: return jsonText(val, "groups.id", g.ID);
                        case 1: return jsonText(val, "groups.title", g.Title);
                        case 2: return jsonText(val, "groups.note", g.Note);
                        case 3: return jsonText(val, "groups.use", g.Use);
                        case 4: return jsonInt(val, "groups.tier", g.Tier);
                        case 5: return jsonText(val, "groups.section", g.Section);
                        case 6: return jsonInt(val, "groups.bytes", g.Bytes);
                        case 7: return jsonBool(val, "groups.trial", g.Trial);
                        case 8:
                          g.Files.clear();
                          // A value that is not an array is passed over here, because eachElement
                          // below reports it with the proper message.
                          if (simdjson::dom::array arr;
                              val.get_array().get(arr) == simdjson::SUCCESS)
                            g.Files.reserve(arr.size());
                          return eachElement(val, "groups.files", [&](element f) {
                            // Taken before the element is added, so the size is the new file's own
                            // index: 0 for the first. An error inside decodeFile then leaves place
                            // pointing at that file.
                            if (how.place != nullptr) how.place->file = g.Files.size();
                            return decodeFile(how, f, g.Files.emplace_back());
                          });
                        case 9:
                          g.Sources.clear();
                          // The sources belong to the collection, not to one of its files, so an
                          // error here must not point at the last file decoded.
                          if (how.place != nullptr) how.place->file = SourcePlace::npos;
                          return eachElement(val, "groups.sources", [&](element s) {
                            return decodeSourceRecord(how, s, g.Sources.emplace_back());
                          });
                        default: return {};  // "count": the number of files, ignored
                      }
                    });
}

}  // namespace

// When how.ahead is set, c.Groups must already have capacity for every collection: the checking
// thread reads earlier elements while emplace_back adds later ones, and a reallocation would move
// them under it. The clear() below keeps that capacity.
Error decodeInto(const Decoding& how, element root, Catalog& c) {
  return eachMember(how, root, "catalog", {"edition", "groups"}, {},
                    [&](int i, element val) -> Error {
                      if (i == 0) return jsonText(val, "edition", c.Edition);
                      c.Groups.clear();
                      return eachElement(val, "groups", [&](element g) {
                        if (how.place != nullptr) *how.place = {c.Groups.size(), SourcePlace::npos};
                        if (Error e = decodeGroup(how, g, c.Groups.emplace_back())) return e;
                        // Called after decodeGroup has succeeded, so the size now counts complete
                        // collections: 1 after the first. A collection that fails to decode is not
                        // handed over.
                        if (how.ahead != nullptr) how.ahead->decoded(c.Groups.size());
                        return Error();
                      });
                    });
}

std::optional<GroupsShape> groupsShape(element root) {
  simdjson::dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
  std::optional<GroupsShape> shape;
  for (auto field : obj) {
    // Index 1 is "groups". Using matchField here as well makes this pass recognise the key just as
    // decodeInto does.
    if (matchField(field.key, {"edition", "groups"}) != 1) continue;
    if (shape) return std::nullopt;
    shape.emplace();
    // Null ends here too, although decodeInto accepts it as an empty list.
    if (field.value.get_array().get(shape->groups) != simdjson::SUCCESS) return std::nullopt;
  }
  if (!shape) return std::nullopt;
  for (element g : shape->groups) {
    ++shape->count;
    simdjson::dom::array files;
    // A collection without a "files" array adds nothing and is no error here; decoding reports a
    // wrong type later. Two collections with 2 and 3 files give count 2 and files 5.
    if (g["files"].get_array().get(files) == simdjson::SUCCESS) shape->files += files.size();
  }
  return shape;
}

}  // namespace quillmere
