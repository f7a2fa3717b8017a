#include "main/catalog.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <libdeflate.h>
#include <simdjson.h>

#include "base/format.h"
#include "base/hexsum.h"
#include "base/json.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "base/thread.h"
#include "platform/device_name.h"
#include "platform/process.h"

namespace quillmere {

namespace {

using simdjson::dom::element;

constexpr size_t kMaxCatalogBytes = size_t{1} << 31;
constexpr size_t kMaxDeflateRatio = 1032;

// Decompresses exactly one gzip member; damaged data, a bad trailer or bytes after the
// member are errors. The buffer holds the bytes followed by the JSON reader's padding. It is
// left uninitialised: zero-filling 3 MB that the inflater overwrites at once would be a
// second pass over the whole buffer.
struct Inflated {
  std::unique_ptr<char[]> buffer;
  size_t size = 0;
  std::string_view bytes() const { return std::string_view(buffer.get(), size); }
};

bool isGzip(std::string_view gz) {
  return gz.size() >= 18 && static_cast<unsigned char>(gz[0]) == 0x1f &&
         static_cast<unsigned char>(gz[1]) == 0x8b;
}

// The size of a gzip member's text from its trailer's length field (the size modulo 2^32), at
// least one byte. Only a hint: a damaged one gives no more than deflate can expand to (at most
// 1032 bytes out for one byte in).
size_t inflatedSizeHint(std::string_view gz) {
  const auto* tail = reinterpret_cast<const unsigned char*>(gz.data() + gz.size() - 4);
  size_t hint =
      (tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<size_t>(tail[3]) << 24)) + 1;
  return std::min(hint, gz.size() * kMaxDeflateRatio);
}

Result<Inflated> gunzip(std::string_view gz) {
  if (!isGzip(gz)) return Error::msg("gzip: invalid header");
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  if (dec == nullptr) return Error::msg("gzip: cannot initialise");
  ScopeGuard freeDecompressor([&] { libdeflate_free_decompressor(dec); });
  // The hint sizes the buffer, so an intact member inflates in one call.
  size_t capacity = inflatedSizeHint(gz);
  for (;;) {
    Inflated out{std::make_unique_for_overwrite<char[]>(capacity + simdjson::SIMDJSON_PADDING), 0};
    size_t consumed = 0;
    libdeflate_result rc = libdeflate_gzip_decompress_ex(
        dec, gz.data(), gz.size(), out.buffer.get(), capacity, &consumed, &out.size);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (consumed != gz.size()) return Error::msg("gzip: unexpected data after the member");
      // The reader may load the padding (never use it); it is cleared so that it is defined.
      std::memset(out.buffer.get() + out.size, 0, simdjson::SIMDJSON_PADDING);
      return out;
    }
    if (rc == LIBDEFLATE_SHORT_OUTPUT) return Error::unexpectedEof();
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || capacity > kMaxCatalogBytes) {
      return Error::msg("gzip: invalid data (damaged member or checksum)");
    }
    capacity *= 2;
  }
}

bool isHex(std::string_view s) {
  bool ok = true;
  for (char c : s) {
    unsigned char lower = static_cast<unsigned char>(c) | 0x20;
    ok &= (c >= '0' && c <= '9') | (lower >= 'a' && lower <= 'f');
  }
  return ok;
}

// What the bytes of a path tell, gathered in one pass: kNonAscii, a UTF-8 sequence that must be
// checked; kForbidden, a character that Windows refuses in a file name besides ":" and "\\"
// (which have rules and words of their own): < > " | ? * and the control characters U+0000 to
// U+001F; kTilde, an element that may have the form of a short name.
constexpr unsigned char kNonAscii = 1, kForbidden = 2, kColon = 4, kBackslash = 8, kTilde = 16;
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kForbidden;
  for (char c : std::string_view("<>\"|?*")) t[static_cast<unsigned char>(c)] = kForbidden;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kNonAscii;
  t[':'] = kColon;
  t['\\'] = kBackslash;
  t['~'] = kTilde;
  return t;
}();

// Whether an element has the form of a Windows short name ("8.3" alias) that NTFS and FAT
// give a long name: a base of at most 8 characters that ends in "~" and one or more digits,
// optionally followed by one dot and an extension of at most 3 characters ("LONGFI~1.BIN",
// "LO1A2B~1", "~12.txt"). Opening such a name on a volume where it is the alias of another
// file reaches that file; which long name gets which alias depends on the volume and on the
// order of creation, so every element of the form is refused, not only one beside a long name
// that would get it. A tilde anywhere else ("a~b.txt", "notes.txt~", "v~1.tar.gz",
// "report~1a.pdf") is not of the form. Letter case does not matter: volumes compare names
// without regard to it.
bool isShortNameForm(std::string_view element) {
  size_t dot = element.find('.');
  std::string_view base = element.substr(0, dot);
  if (dot != std::string_view::npos) {
    std::string_view extension = element.substr(dot + 1);
    if (extension.find('.') != std::string_view::npos || charCount(extension) > 3) return false;
  }
  size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || tilde + 1 == base.size() || charCount(base) > 8)
    return false;
  return std::all_of(base.begin() + static_cast<ptrdiff_t>(tilde) + 1, base.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The longest name a file system is asked to hold for one element: 255 bytes (Linux file
// systems) and 255 UTF-16 units (Windows). A UTF-8 text never has fewer bytes than UTF-16 units
// (one to three bytes make one unit, four bytes make two), so the byte count bounds both.
constexpr size_t kMaxNameBytes = 255;
// What the fetch adds to a file's last element for the longest name it makes of it: the set-
// aside download "<name>.part.rejected-" and 12 hexadecimal digits.
constexpr size_t kLongestSuffix = std::string_view(".part.rejected-").size() + 12;

// The path rules that concern one path alone; the ones between paths are CatalogPaths's.
std::string_view pathFault(std::string_view path, std::string_view id) {
  unsigned char classes = 0;
  for (char ch : path) classes |= kByteClass[static_cast<unsigned char>(ch)];
  // Most paths are ASCII, which is valid UTF-8 without decoding.
  if ((classes & kNonAscii) != 0 && !isValidUtf8(path)) return "path is not valid UTF-8";
  if (path.empty() || path == ".") return "path is empty or \".\"";
  if (path.front() == '/' || path.back() == '/') return "path begins or ends with \"/\"";
  if ((classes & kColon) != 0) return "path contains \":\"";
  if ((classes & kBackslash) != 0) return "path contains \"\\\"";
  if ((classes & kForbidden) != 0)
    return "path contains one of < > \" | ? * or a control character, which Windows refuses";
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    bool last = end == std::string_view::npos;
    if (last) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..")
      return "path has an empty, \".\" or \"..\" element";
    if (isDeviceName(element)) return "path has an element that names a Windows device";
    if (element.back() == '.' || element.back() == ' ')
      return "path has an element that ends with a dot or a space, which Windows drops";
    if ((classes & kTilde) != 0 && isShortNameForm(element))
      return "path has an element in the form of a Windows short name (\"~\" and digits), which "
             "can name another file";
    if (element.size() + (last ? kLongestSuffix : 0) > kMaxNameBytes)
      return "path has an element too long for a file name (255 bytes at most, and 228 for the "
             "last one, whose set-aside download adds 27)";
    start = end + 1;
  }
  if (path.size() <= id.size() || path.substr(0, id.size()) != id || path[id.size()] != '/') {
    return "path does not begin with the collection ID and \"/\"";
  }
  return {};
}

// The rules in catalog order, one collection at a time; the first broken one ends the check
// with its message. When why is given, it receives the rule that was broken, in the words of
// groupFault and the others.
class CatalogCheck {
 public:
  explicit CatalogCheck(size_t expectedFiles) : paths_(expectedFiles) {}

  Error group(const Group& g, std::string* why) {
    auto refuse = [&](std::string_view rule, Error e) {
      if (why != nullptr) *why = rule;
      return e;
    };
    if (std::string_view rule = groupFault(g); !rule.empty())
      return refuse(rule, Error::msg("invalid collection"));
    if (!ids_.insert(g.ID).second)
      return refuse("collection ID repeats an earlier one", Error::msg("invalid collection"));
    int64_t sum = 0;
    for (const File& f : g.Files) {
      std::string_view rule = fileFault(g, f);
      if (rule.empty()) rule = paths_.add(f.Path);
      if (!rule.empty()) return refuse(rule, errorf("catalog error in %q", f.Path));
      bool https = isHttpsAddress(f.URL);
      for (const std::string& m : f.Mirrors) https &= isHttpsAddress(m);
      if (!https)
        return refuse("an address does not begin with \"https://\"",
                      errorf("non-HTTPS source for %q", f.Path));
      // Sizes are non-negative here, so only the upper end of the range can be passed.
      if (__builtin_add_overflow(sum, f.Size, &sum)) {
        return refuse("the sizes of its files add up beyond the signed 64-bit range",
                      errorf("size total overflows in %s", g.ID));
      }
    }
    if (sum != g.Bytes) {
      std::string rule =
          format("\"bytes\" is %d, the sizes of its files add up to %d", g.Bytes, sum);
      return refuse(rule, errorf("size mismatch in %s", g.ID));
    }
    // Every selection's total is at most this one, so no later sum of sizes can overflow.
    if (__builtin_add_overflow(total_, g.Bytes, &total_)) {
      return refuse("the collections' sizes add up beyond the signed 64-bit range",
                    errorf("size total overflows in %s", g.ID));
    }
    return {};
  }

 private:
  std::unordered_set<std::string_view> ids_;
  CatalogPaths paths_;
  int64_t total_ = 0;
};

Error checkCatalog(const Catalog& c, std::string* why = nullptr) {
  size_t files = 0;
  for (const Group& g : c.Groups) files += g.Files.size();
  CatalogCheck check(files);
  for (const Group& g : c.Groups) {
    if (Error e = check.group(g, why)) return e;
  }
  return {};
}

// Checks the collections on a thread of its own while the decoder is still building the later
// ones, so that a load waits only for the check of the last collection. The decoder fills a
// vector whose capacity was reserved for every collection, so the records already handed over
// never move; each is handed over once it is complete and is not written again. The first
// broken rule in catalog order is the result, as when the checks run after the decoding.
class CheckAhead {
 public:
  // Where no thread can be started (a tight process limit), finish() checks on the caller's
  // thread instead.
  CheckAhead(const Group* groups, size_t expectedFiles) : groups_(groups), check_(expectedFiles) {
    Result<std::thread> started = startThread("the catalog check", [this] { run(); });
    if (started.ok()) thread_ = std::move(*started);
  }
  CheckAhead(const CheckAhead&) = delete;
  CheckAhead& operator=(const CheckAhead&) = delete;
  // A load that ends early (a decoding error) stops the checks where they are.
  ~CheckAhead() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      closed_ = stopped_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // The first n collections are complete.
  void decoded(size_t n) {
    {
      std::lock_guard lock(mu_);
      ready_ = n;
    }
    wake_.notify_one();
  }

  // After the last collection: the first broken rule, if any.
  Error finish() {
    if (!thread_.joinable()) {
      for (size_t i = 0; i < ready_; ++i) {
        if (Error e = check_.group(groups_[i], nullptr)) return e;
      }
      return {};
    }
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    wake_.notify_one();
    thread_.join();
    return std::move(fault_);
  }

 private:
  void run() {
    for (size_t next = 0;; ++next) {
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return ready_ > next || closed_; });
        if (stopped_ || ready_ <= next) return;
      }
      if (Error e = check_.group(groups_[next], nullptr)) {
        fault_ = std::move(e);
        return;
      }
    }
  }

  const Group* groups_;
  CatalogCheck check_;  // used by the checking thread only, until it is joined
  Error fault_;
  std::mutex mu_;
  std::condition_variable wake_;
  size_t ready_ = 0;     // collections handed over
  bool closed_ = false;  // no more will come
  bool stopped_ = false;
  std::thread thread_;  // last: started once everything it uses is in place
};

// How keys are read: the catalog ignores keys that match no field (its "count" and any
// later addition); a source description refuses them, and also the measured fields.
struct Decoding {
  bool source = false;
  SourcePlace* place = nullptr;
  CheckAhead* ahead = nullptr;  // receives each collection once it is decoded
};

// Calls fill(field index, value) for each member of v that matches one of fields; "what" names
// the object in errors. Indexes in measured are fields a source description must not give.
template <typename Fill>
Error eachMember(const Decoding& how, element v, std::string_view what,
                 std::initializer_list<std::string_view> fields,
                 std::initializer_list<int> measured, Fill fill) {
  simdjson::dom::object obj;
  if (v.is_null()) return {};
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    return errorf("json: cannot unmarshal %s into field %s of type object", jsonTypeName(v), what);
  }
  for (auto field : obj) {
    int index = matchField(field.key, fields);
    if (how.source &&
        (index < 0 || std::find(measured.begin(), measured.end(), index) != measured.end())) {
      return errorf("json: unknown field %q", field.key);
    }
    if (index < 0) continue;
    if (Error e = fill(index, field.value)) return e;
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
                          f.Mirrors.clear();
                          return eachElement(val, "files.mirrors", [&](element m) {
                            return jsonText(m, "files.mirrors", f.Mirrors.emplace_back());
                          });
                        case 5: return jsonInt(val, "files.source", f.Source);
                        default: return jsonText(val, "files.name", f.Name);
                      }
                    });
}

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
                          if (simdjson::dom::array arr;
                              val.get_array().get(arr) == simdjson::SUCCESS)
                            g.Files.reserve(arr.size());
                          return eachElement(val, "groups.files", [&](element f) {
                            if (how.place != nullptr) how.place->file = g.Files.size();
                            return decodeFile(how, f, g.Files.emplace_back());
                          });
                        case 9:
                          g.Sources.clear();
                          if (how.place != nullptr) how.place->file = SourcePlace::npos;
                          return eachElement(val, "groups.sources", [&](element s) {
                            return decodeSourceRecord(how, s, g.Sources.emplace_back());
                          });
                        default: return {};  // "count": the number of files, ignored
                      }
                    });
}

Error decodeInto(const Decoding& how, element root, Catalog& c) {
  return eachMember(how, root, "catalog", {"edition", "groups"}, {},
                    [&](int i, element val) -> Error {
                      if (i == 0) return jsonText(val, "edition", c.Edition);
                      c.Groups.clear();
                      return eachElement(val, "groups", [&](element g) {
                        if (how.place != nullptr) *how.place = {c.Groups.size(), SourcePlace::npos};
                        if (Error e = decodeGroup(how, g, c.Groups.emplace_back())) return e;
                        if (how.ahead != nullptr) how.ahead->decoded(c.Groups.size());
                        return Error();
                      });
                    });
}

// The one "groups" array of a document and the number of files it lists, or none when the
// document has no such array or names it more than once (its later value would replace
// collections already handed to the checks).
struct GroupsShape {
  simdjson::dom::array groups;
  size_t count = 0;
  size_t files = 0;
};
std::optional<GroupsShape> groupsShape(element root) {
  simdjson::dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
  std::optional<GroupsShape> shape;
  for (auto field : obj) {
    if (matchField(field.key, {"edition", "groups"}) != 1) continue;
    if (shape) return std::nullopt;
    shape.emplace();
    if (field.value.get_array().get(shape->groups) != simdjson::SUCCESS) return std::nullopt;
  }
  if (!shape) return std::nullopt;
  for (element g : shape->groups) {
    ++shape->count;
    simdjson::dom::array files;
    if (g["files"].get_array().get(files) == simdjson::SUCCESS) shape->files += files.size();
  }
  return shape;
}

Result<Catalog> decodeCatalogPadded(std::string_view json, bool paddedInput) {
  Catalog c;
  // The digest runs beside the decoding; both only read json. Where no thread can be started
  // (a tight process limit), the digest is taken here afterwards instead.
  std::string hash;
  Result<std::thread> started = startThread("the catalog digest", [&] { hash = hexsum(json); });
  std::thread hashing = started.ok() ? std::move(*started) : std::thread();
  ScopeGuard joiner([&] {
    if (hashing.joinable()) hashing.join();
  });
  simdjson::dom::parser parser;
  element root;
  // The loader's buffers carry the reader's padding; other callers' text is copied once.
  simdjson::padded_string copy;
  auto parsed = json.data() != nullptr && paddedInput
                    ? parser.parse(json.data(), json.size(), false)
                    : parser.parse(copy = simdjson::padded_string(json));
  if (auto code = parsed.get(root)) return jsonSyntaxError(code);
  if (std::optional<GroupsShape> shape = groupsShape(root)) {
    c.Groups.reserve(shape->count);
    CheckAhead ahead(c.Groups.data(), shape->files);
    if (Error e = decodeInto(Decoding{false, nullptr, &ahead}, root, c)) return e;
    if (Error bad = ahead.finish()) return bad;
  } else {
    if (Error e = decodeInto(Decoding{}, root, c)) return e;
    if (Error bad = checkCatalog(c)) return bad;
  }
  if (hashing.joinable()) {
    hashing.join();
  } else {
    hash = hexsum(json);
  }
  c.Hash = std::move(hash);
  return c;
}

}  // namespace

std::string_view groupFault(const Group& g) {
  if (g.ID.empty()) return "collection ID is empty";
  if (g.Files.empty()) return "collection has no files";
  return {};
}

std::string_view fileFault(const Group& g, const File& f) {
  if (std::string_view why = pathFault(f.Path, g.ID); !why.empty()) return why;
  if (f.Size < 0) return "size is negative";
  if (f.SHA.size() != 64 || !isHex(f.SHA)) return "sha256 is not 64 hexadecimal digits";
  if (f.Source < 0 || f.Source >= static_cast<int64_t>(g.Sources.size()))
    return "source is not an index into the collection's sources";
  return {};
}

bool isHttpsAddress(std::string_view url) { return url.starts_with("https://"); }

std::string_view CatalogPaths::add(std::string_view path) {
  // Most paths are already their own lower-case form; they are looked up as they stand, so
  // the check costs no copy for them.
  bool folded = std::any_of(path.begin(), path.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || static_cast<unsigned char>(ch) >= 0x80;
  });
  std::string_view lower = path;
  if (folded) lower = folded_.emplace_back(lowerUnicode(path));
  if (lower.find(".part.rejected-") != std::string_view::npos) {
    return "path contains \".part.rejected-\", the name of a set-aside download";
  }
  if (!lower_.insert(lower).second) return "path equals an earlier path without regard to case";
  constexpr std::string_view kPart = ".part";
  if (lower.ends_with(kPart)) {
    parts_.insert(lower);
    if (lower_.contains(lower.substr(0, lower.size() - kPart.size()))) {
      return "path is an earlier path plus \".part\", the name of that file's partial download";
    }
  }
  if (!parts_.empty() && parts_.contains(std::string(lower) + std::string(kPart))) {
    return "path plus \".part\" is an earlier path, which the fetch would take for its partial "
           "download";
  }
  // One name cannot be a file and a folder at once: whichever of the two the fetch made first,
  // the other could never be fetched. The same holds for a file's partial download. When this
  // path shares its folders with the path before, as neighbours in a catalog mostly do, they
  // were checked and recorded with that one.
  size_t lastSlash = lower.rfind('/');
  std::string_view folders =
      lastSlash == std::string_view::npos ? std::string_view() : lower.substr(0, lastSlash);
  for (size_t slash = lower.find('/'); folders != lastFolders_ && slash != std::string_view::npos;
       slash = lower.find('/', slash + 1)) {
    std::string_view folder = lower.substr(0, slash);
    if (folders_.contains(folder)) continue;  // checked when an earlier path brought it
    if (lower_.contains(folder)) return "path lies in a folder that is an earlier path";
    if (folder.ends_with(kPart)) {
      if (lower_.contains(folder.substr(0, folder.size() - kPart.size())))
        return "path lies in a folder that is an earlier path plus \".part\", the name of that "
               "file's partial download";
      partFolders_.insert(folder);
    }
    folders_.insert(folder);
  }
  lastFolders_ = folders;
  if (folders_.contains(lower)) return "path is the folder of an earlier path";
  if (!partFolders_.empty() && partFolders_.contains(std::string(lower) + std::string(kPart))) {
    return "path plus \".part\" is the folder of an earlier path, so its partial download could "
           "not be made";
  }
  return {};
}

Error explainCatalog(std::string_view json) {
  simdjson::dom::parser parser;
  element root;
  if (auto code = parser.parse(simdjson::padded_string(json)).get(root))
    return jsonSyntaxError(code);
  Catalog c;
  if (Error e = decodeInto(Decoding{}, root, c)) return e;
  std::string rule;
  if (Error e = checkCatalog(c, &rule)) return Error::msg(e.text() + ": " + rule);
  return {};
}

Error decodeSource(std::string_view json, Catalog& out, SourcePlace& place) {
  place = {};
  simdjson::dom::parser parser;
  element root;
  if (auto code = parser.parse(simdjson::padded_string(json)).get(root))
    return jsonSyntaxError(code);
  return decodeInto(Decoding{true, &place}, root, out);
}

Result<Catalog> decodeCatalog(std::string_view json) { return decodeCatalogPadded(json, false); }

Result<Catalog> loadCatalogFrom(std::string_view gzipBytes) {
  // For each byte of text the load takes about 17 of memory at once: the text, the JSON
  // reader's structural indexes (4), tape (8) and strings (5/3), and the records (about 2).
  if (isGzip(gzipBytes)) prepareHeapBurst(17 * inflatedSizeHint(gzipBytes));
  Result<Inflated> json = gunzip(gzipBytes);
  if (!json.ok()) return json.error();
  return decodeCatalogPadded(json->bytes(), true);
}

}  // namespace quillmere
