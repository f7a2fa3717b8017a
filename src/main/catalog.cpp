#include "main/catalog.h"

#include <unordered_set>

#include <simdjson.h>
#include <zlib.h>

#include "base/format.h"
#include "base/hexsum.h"
#include "base/json.h"
#include "base/text.h"

namespace quillmere {

namespace {

using simdjson::dom::element;

// Decompresses exactly one gzip member; damaged data, a bad trailer or bytes after the
// member are errors.
Result<std::string> gunzip(std::string_view gz) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error::msg("gzip: cannot initialise");
  struct Closer {
    z_stream* zs;
    ~Closer() { inflateEnd(zs); }
  } closer{&zs};
  if (gz.size() < 10 || static_cast<unsigned char>(gz[0]) != 0x1f || static_cast<unsigned char>(gz[1]) != 0x8b) {
    return Error::msg("gzip: invalid header");
  }
  std::string out;
  out.resize(gz.size() * 4 + 1024);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  for (;;) {
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR) return errorf("gzip: invalid data (%s)", zs.msg ? zs.msg : "corrupt");
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) return Error::unexpectedEof();
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Error::msg("gzip: decompression failed");
  }
  if (zs.avail_in != 0) return Error::msg("gzip: unexpected data after the member");
  out.resize(zs.total_out);
  return out;
}

template <typename Fill>
Error eachMember(element v, std::string_view what, Fill fill) {
  simdjson::dom::object obj;
  if (v.is_null()) return {};
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    return errorf("json: cannot unmarshal %s into field %s of type object",
                  v.is_array() ? "array" : v.is_string() ? "string" : "number", what);
  }
  for (auto field : obj) {
    if (Error e = fill(field.key, field.value)) return e;
  }
  return {};
}

template <typename Each>
Error eachElement(element v, std::string_view what, Each each) {
  simdjson::dom::array arr;
  if (v.is_null()) return {};
  if (v.get_array().get(arr) != simdjson::SUCCESS) {
    return errorf("json: cannot unmarshal %s into field %s of type array",
                  v.is_object() ? "object" : v.is_string() ? "string" : "number", what);
  }
  for (element item : arr) {
    if (Error e = each(item)) return e;
  }
  return {};
}

Error decodeSource(element v, Source& s) {
  return eachMember(v, "sources", [&](std::string_view key, element val) -> Error {
    switch (matchField(key, {"name", "url", "rights", "version"})) {
      case 0: return jsonText(val, "sources.name", s.Name);
      case 1: return jsonText(val, "sources.url", s.URL);
      case 2: return jsonText(val, "sources.rights", s.Rights);
      case 3: return jsonText(val, "sources.version", s.Version);
      default: return {};
    }
  });
}

Error decodeFile(element v, File& f) {
  return eachMember(v, "files", [&](std::string_view key, element val) -> Error {
    switch (matchField(key, {"path", "size", "sha256", "url", "mirrors", "source", "name"})) {
      case 0: return jsonText(val, "files.path", f.Path);
      case 1: return jsonInt(val, "files.size", f.Size);
      case 2: return jsonText(val, "files.sha256", f.SHA);
      case 3: return jsonText(val, "files.url", f.URL);
      case 4:
        f.Mirrors.clear();
        return eachElement(val, "files.mirrors", [&](element m) {
          return jsonText(m, "files.mirrors", f.Mirrors.emplace_back());
        });
      case 5: return jsonInt(val, "files.source", f.Source);
      case 6: return jsonText(val, "files.name", f.Name);
      default: return {};
    }
  });
}

Error decodeGroup(element v, Group& g) {
  return eachMember(v, "groups", [&](std::string_view key, element val) -> Error {
    switch (matchField(key, {"id", "title", "note", "use", "tier", "section", "bytes", "trial", "files", "sources"})) {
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
        return eachElement(val, "groups.files", [&](element f) { return decodeFile(f, g.Files.emplace_back()); });
      case 9:
        g.Sources.clear();
        return eachElement(val, "groups.sources", [&](element s) { return decodeSource(s, g.Sources.emplace_back()); });
      default: return {};
    }
  });
}

bool isHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Rules 2 to 6 of a file path (uniqueness is checked by the caller).
bool isSafePath(std::string_view path, std::string_view id) {
  if (path.empty() || path == "." || !isValidUtf8(path)) return false;
  if (path.front() == '/' || path.back() == '/') return false;
  if (path.find(':') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  for (const std::string& element : split(path, '/')) {
    if (element.empty() || element == "." || element == ".." || isDeviceName(element)) return false;
  }
  return path.size() > id.size() && path.substr(0, id.size()) == id && path[id.size()] == '/';
}

Error checkCatalog(const Catalog& c) {
  std::unordered_set<std::string_view> ids;
  std::unordered_set<std::string> lowerPaths;
  for (const Group& g : c.Groups) {
    if (g.ID.empty() || g.Files.empty() || !ids.insert(g.ID).second) return Error::msg("invalid collection");
    int64_t sum = 0;
    for (const File& f : g.Files) {
      std::string lower = lowerUnicode(f.Path);
      bool ok = !lowerPaths.contains(lower) && isSafePath(f.Path, g.ID) && f.Size >= 0 && f.SHA.size() == 64 &&
                isHex(f.SHA) && f.Source >= 0 && f.Source < static_cast<int64_t>(g.Sources.size());
      if (!ok) return errorf("catalog error in %q", f.Path);
      if (f.URL.rfind("https://", 0) != 0) return errorf("non-HTTPS source for %q", f.Path);
      for (const std::string& m : f.Mirrors) {
        if (m.rfind("https://", 0) != 0) return errorf("non-HTTPS source for %q", f.Path);
      }
      lowerPaths.insert(std::move(lower));
      // Sizes are non-negative; a sum beyond the range cannot equal any Bytes value.
      if (__builtin_add_overflow(sum, f.Size, &sum)) return errorf("size mismatch in %s", g.ID);
    }
    if (sum != g.Bytes) return errorf("size mismatch in %s", g.ID);
  }
  return {};
}

}  // namespace

bool isDeviceName(std::string_view element) {
  std::string_view rest = element.substr(0, element.find('.'));
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  std::string upper;
  for (char ch : rest) upper += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  static const std::unordered_set<std::string_view> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  bool device = kNames.contains(upper);
  if (!device && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    std::string_view digit = std::string_view(upper).substr(3);
    device = (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00b9" || digit == "\u00b2" ||
             digit == "\u00b3";
  }
  // Linux has no device-name test of its own; an element with an extension or trailing
  // spaces is judged by its rest alone, as Windows does for these names.
  return device;
}

Result<Catalog> decodeCatalog(std::string_view json) {
  Catalog c;
  c.Hash = hexsum(json);
  simdjson::dom::parser parser;
  simdjson::padded_string padded(json);
  element root;
  if (auto code = parser.parse(padded).get(root)) return jsonSyntaxError(code);
  Error e = eachMember(root, "catalog", [&](std::string_view key, element val) -> Error {
    switch (matchField(key, {"edition", "groups"})) {
      case 0: return jsonText(val, "edition", c.Edition);
      case 1:
        c.Groups.clear();
        return eachElement(val, "groups", [&](element g) { return decodeGroup(g, c.Groups.emplace_back()); });
      default: return {};
    }
  });
  if (e) return e;
  if (Error bad = checkCatalog(c)) return bad;
  return c;
}

Result<Catalog> loadCatalogFrom(std::string_view gzipBytes) {
  Result<std::string> json = gunzip(gzipBytes);
  if (!json.ok()) return json.error();
  return decodeCatalog(*json);
}

}  // namespace quillmere
