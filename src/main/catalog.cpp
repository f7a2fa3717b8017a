#include "main/catalog.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include <simdjson.h>
#include <libdeflate.h>

#include "base/format.h"
#include "base/hexsum.h"
#include "base/json.h"
#include "base/scope_guard.h"
#include "base/text.h"

namespace quillmere {

namespace {

using simdjson::dom::element;

constexpr size_t kMaxCatalogBytes = size_t{1} << 31;
constexpr size_t kMaxDeflateRatio = 1032;

// Decompresses exactly one gzip member; damaged data, a bad trailer or bytes after the
// member are errors. The buffer holds the bytes followed by the JSON reader's padding.
struct Inflated {
  std::string buffer;
  size_t size = 0;
  std::string_view bytes() const { return std::string_view(buffer.data(), size); }
};

Result<Inflated> gunzip(std::string_view gz) {
  if (gz.size() < 18 || static_cast<unsigned char>(gz[0]) != 0x1f || static_cast<unsigned char>(gz[1]) != 0x8b) {
    return Error::msg("gzip: invalid header");
  }
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  if (dec == nullptr) return Error::msg("gzip: cannot initialise");
  ScopeGuard freeDecompressor([&] { libdeflate_free_decompressor(dec); });
  // The trailer's length field (the size modulo 2^32) sizes the buffer; it is only a hint, and
  // a damaged one must not reserve more than deflate can expand to (at most 1032 bytes out for
  // one byte in).
  const auto* tail = reinterpret_cast<const unsigned char*>(gz.data() + gz.size() - 4);
  size_t hint = (tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<size_t>(tail[3]) << 24)) + 1;
  size_t capacity = std::min(hint, gz.size() * kMaxDeflateRatio);
  for (;;) {
    Inflated out{std::string(capacity + simdjson::SIMDJSON_PADDING, '\0'), 0};
    size_t consumed = 0;
    libdeflate_result rc = libdeflate_gzip_decompress_ex(dec, gz.data(), gz.size(), out.buffer.data(), capacity,
                                                         &consumed, &out.size);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (consumed != gz.size()) return Error::msg("gzip: unexpected data after the member");
      return out;
    }
    if (rc == LIBDEFLATE_SHORT_OUTPUT) return Error::unexpectedEof();
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || capacity > kMaxCatalogBytes) {
      return Error::msg("gzip: invalid data (damaged member or checksum)");
    }
    capacity *= 2;
  }
}

template <typename Fill>
Error eachMember(element v, std::string_view what, Fill fill) {
  simdjson::dom::object obj;
  if (v.is_null()) return {};
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    return errorf("json: cannot unmarshal %s into field %s of type object", jsonTypeName(v), what);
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
    return errorf("json: cannot unmarshal %s into field %s of type array", jsonTypeName(v), what);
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
        if (simdjson::dom::array arr; val.get_array().get(arr) == simdjson::SUCCESS) g.Files.reserve(arr.size());
        return eachElement(val, "groups.files", [&](element f) { return decodeFile(f, g.Files.emplace_back()); });
      case 9:
        g.Sources.clear();
        return eachElement(val, "groups.sources", [&](element s) { return decodeSource(s, g.Sources.emplace_back()); });
      default: return {};
    }
  });
}

bool isHex(std::string_view s) {
  bool ok = true;
  for (char c : s) {
    unsigned char lower = static_cast<unsigned char>(c) | 0x20;
    ok &= (c >= '0' && c <= '9') | (lower >= 'a' && lower <= 'f');
  }
  return ok;
}

// Rules 2 to 6 of a file path (uniqueness is checked by the caller).
bool isSafePath(std::string_view path, std::string_view id) {
  if (path.empty() || path == "." || !isValidUtf8(path)) return false;
  if (path.front() == '/' || path.back() == '/') return false;
  if (path.find_first_of(":\\") != std::string_view::npos) return false;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == ".." || isDeviceName(element)) return false;
    start = end + 1;
  }
  return path.size() > id.size() && path.substr(0, id.size()) == id && path[id.size()] == '/';
}

Error checkCatalog(const Catalog& c) {
  std::unordered_set<std::string_view> ids;
  size_t files = 0;
  for (const Group& g : c.Groups) files += g.Files.size();
  std::unordered_set<std::string> lowerPaths;
  lowerPaths.reserve(files);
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

Result<Catalog> decodeCatalogPadded(std::string_view json, bool paddedInput) {
  Catalog c;
  // The digest runs beside the decoding; both only read json.
  std::string hash;
  std::thread hashing([&] { hash = hexsum(json); });
  ScopeGuard joiner([&] { hashing.join(); });
  simdjson::dom::parser parser;
  element root;
  // The loader's buffers carry the reader's padding; other callers' text is copied once.
  simdjson::padded_string copy;
  auto parsed = json.data() != nullptr && paddedInput ? parser.parse(json.data(), json.size(), false)
                                                      : parser.parse(copy = simdjson::padded_string(json));
  if (auto code = parsed.get(root)) return jsonSyntaxError(code);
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
  joiner.dismiss();
  hashing.join();
  c.Hash = std::move(hash);
  return c;
}

}  // namespace

bool isDeviceName(std::string_view element) {
  // Every device name starts with one of these letters.
  switch (element.empty() ? 0 : element[0] | 0x20) {
    case 'a': case 'c': case 'l': case 'n': case 'p': break;
    default: return false;
  }
  std::string_view rest = element.substr(0, element.find('.'));
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  std::string upper = upperAscii(rest);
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

Result<Catalog> decodeCatalog(std::string_view json) { return decodeCatalogPadded(json, false); }

Result<Catalog> loadCatalogFrom(std::string_view gzipBytes) {
  Result<Inflated> json = gunzip(gzipBytes);
  if (!json.ok()) return json.error();
  return decodeCatalogPadded(json->bytes(), true);
}

}  // namespace quillmere
