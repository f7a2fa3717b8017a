/*
 * Turns the text of a catalog source into a Catalog and reports its faults in words that point at
 * a place in it. Reading blanks the comments, scans the grammar for a line and column, decodes,
 * then moves each stated size and digest out of the files into a separate list. The rules on
 * content run on the decoded Catalog and gather all their findings, whereas reading stops at the
 * first fault. Both name a place by collection and file, using the ID or path where there is one
 * and a number counted from 1 otherwise.
 */
#include "source_check.h"

#include <unordered_set>

#include <simdjson.h>

#include "base/ascii.h"
#include "base/format.h"
#include "base/text.h"
#include "main/catalog.h"
#include "transfer/client.h"

namespace quillmere {

namespace {

constexpr char kExpectedValue[] = "expected a value";

// A recursive-descent reading of the JSON grammar that only finds where it breaks; the
// decoder proper (simdjson) says nothing about positions.
class SyntaxScan {
 public:
  // Keeps only a view, so the text must outlive the scan.
  explicit SyntaxScan(std::string_view s) : s_(s) {}

  // The offset of the first fault and its reason, or npos.
  size_t run(std::string& reason) {
    space();
    if (value(0)) {
      space();
      // A complete value is not enough: in "{} x" the scan gets past the braces and the space, and
      // reports the x at offset 3.
      if (i_ == s_.size()) return std::string_view::npos;
      why_ = "text after the end of the document";
    }
    reason = why_;
    return i_;
  }

 private:
  // Returns false so that callers can pass the failure straight up. None of them moves i_
  // afterwards, which is why run can give i_ as the fault's offset.
  bool fail(const char* why) {
    // Whatever was expected, a text that simply stops is best described as such.
    why_ =
        i_ >= s_.size() ? "the document ends early; a bracket, brace or string is not closed" : why;
    return false;
  }
  // Past the end this gives NUL, which matches no character the grammar asks for, so callers need
  // no bounds check of their own. A real NUL byte in the text looks the same here; fail tells the
  // two apart by i_.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool literal(std::string_view word) {
    // On a mismatch i_ stays at the first letter, so the fault points at the start of the word.
    // Letters after a match, as in "nulls", are left for the caller, which finds them where a
    // comma or bracket should be.
    if (s_.substr(i_, word.size()) != word) return fail(kExpectedValue);
    i_ += word.size();
    return true;
  }
  bool digits() {
    if (!isAsciiDigit(peek())) return fail("a number needs a digit here");
    while (isAsciiDigit(peek())) ++i_;
    return true;
  }
  bool number() {
    if (peek() == '-') ++i_;
    // A leading zero stands alone, as JSON demands: in "[01]" the number ends after the 0, and the
    // 1 is reported as a missing comma or bracket.
    if (peek() == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    // The comma operator steps over the point first, so that digits looks at what follows it and
    // "1." fails.
    if (peek() == '.' && (++i_, !digits())) return false;
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!digits()) return false;
    }
    return true;
  }
  bool string() {
    ++i_;  // the opening quote
    for (;;) {
      // The reason can be empty because fail replaces it whenever the text has run out.
      if (i_ >= s_.size()) return fail("");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') break;
      if (c < 0x20)
        return fail("a string holds a control character (a line break?); write it as an escape");
      if (c == '\\') {
        ++i_;
        if (peek() == 'u') {
          for (int k = 0; k < 4; ++k) {
            // Steps before looking, so i_ ends on the fourth digit and the shared step below moves
            // past it, just as it does for a one-letter escape.
            ++i_;
            if (!isAsciiHexDigit(peek())) return fail("\\u needs four hexadecimal digits");
          }
        } else if (std::string_view("\"\\/bfnrt").find(peek()) == std::string_view::npos ||
                   i_ >= s_.size()) {
          return fail("unknown escape after a backslash");
        }
      }
      ++i_;
    }
    ++i_;
    return true;
  }
  bool value(int depth) {
    // Bounds the recursion, so deeply nested input cannot exhaust the stack. The outermost value
    // has depth 0; a value at depth 64 still passes and one at 65 fails.
    if (depth > 64) return fail("nested more than 64 levels deep");
    switch (peek()) {
      case '{': return container(depth, '}');
      case '[': return container(depth, ']');
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (peek() == '-' || isAsciiDigit(peek())) return number();
        return fail(kExpectedValue);
    }
  }
  // Reads objects and arrays alike; the closing character tells which, and only objects have a key
  // and colon before each value.
  bool container(int depth, char end) {
    bool object = end == '}';
    ++i_;
    space();
    // The empty container is settled before the loop, because inside it a closing bracket may only
    // follow a value.
    if (peek() == end) {
      ++i_;
      return true;
    }
    for (;;) {
      if (object) {
        if (peek() != '"') return fail("expected a key in double quotes");
        if (!string()) return false;
        space();
        if (peek() != ':') return fail("expected \":\" after a key");
        ++i_;
        space();
      }
      if (!value(depth + 1)) return false;
      space();
      if (peek() == end) {
        ++i_;
        return true;
      }
      if (peek() != ',')
        return fail(object ? "expected \",\" or \"}\" after a member"
                           : "expected \",\" or \"]\" after an element");
      ++i_;
      space();
      // Without this test "[1,]" would be reported as a missing value. The fault lies on the
      // bracket, at offset 3, not on the comma.
      if (peek() == end) return fail("a comma before a closing bracket");
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  // Points only at string constants, so nothing has to be freed or kept alive.
  const char* why_ = "";
};

// Larger than any file index, so placeName leaves the file out and names the collection alone.
constexpr size_t kNoFile = static_cast<size_t>(-1);
const char* const kSections[] = {"models", "tools", "reference", "papers", "learning", "weights"};

// Characters a URL carries as they are: the unreserved and reserved ones of the URL syntax.
// Anything else (a space, a quote, non-ASCII text) must be percent-encoded by the publisher;
// the program sends the address as written.
bool isUrlCharacter(unsigned char c) {
  if (isAsciiAlnum(static_cast<char>(c))) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Why an address cannot be used, or empty.
std::string addressFault(std::string_view url) {
  if (url.empty()) return "is empty";
  if (!isHttpsAddress(url))
    return "does not begin with \"https://\" (the program fetches over HTTPS only)";
  if (url.find_first_of("/?#", 8) == 8 || url.size() == 8) return "has no host after \"https://\"";
  if (url.find('#') != std::string_view::npos)
    return "has a fragment (\"#...\"), which is never sent to the publisher";
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == '%' && !(i + 2 < url.size() && allHexDigits(url.substr(i + 1, 2)))) {
      // Positions count from 1. Bytes and characters agree here, since the loop returns at the
      // first byte outside the ASCII set and everything before it took one byte.
      return format("has \"%%\" without two hexadecimal digits at character %d",
                    static_cast<int64_t>(i + 1));
    }
    if (!isUrlCharacter(c)) {
      size_t len = 1;
      // Takes the length of the whole character, so the message quotes all of a multi-byte one
      // instead of its first byte.
      decodeRune(url, i, len);
      return format("has %s at character %d, which must be percent-encoded",
                    quote(url.substr(i, len)), static_cast<int64_t>(i + 1));
    }
  }
  // Comes after the character checks, which can say exactly where the trouble is; this one catches
  // what remains wrong in the structure.
  Result<ParsedUrl> parsed = parseUrl(url);
  if (!parsed.ok()) return format("is not a URL (%s)", parsed.error().text());
  if (parsed->userInfo) return "carries a user name or password, which the program refuses";
  return {};
}

// The text with every "//" comment outside strings (up to its line's end) turned into spaces,
// so line and column numbers stay those of the file as written.
std::string withoutComments(std::string_view text) {
  std::string out(text);
  bool inString = false;
  for (size_t i = 0; i < out.size(); ++i) {
    if (inString) {
      if (out[i] == '\\') {
        // Skips the escaped character, so that \" does not end the string and a later "//" is not
        // mistaken for a comment.
        ++i;
      } else if (out[i] == '"') {
        inString = false;
      }
    } else if (out[i] == '"') {
      inString = true;
    } else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      // Stops at the line feed and keeps it, so the length and the line count do not change.
      for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
    }
  }
  return out;
}

}  // namespace

JsonSyntaxFault findJsonSyntaxFault(std::string_view text) {
  JsonSyntaxFault fault;
  size_t at = SyntaxScan(text).run(fault.reason);
  if (at == std::string_view::npos) return {};
  // Searching from at - 1 keeps a fault that sits on a line feed, such as a raw break in a string,
  // on the line it ends. With at 0 the subtraction would wrap round and search the whole text.
  size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
  lineStart = lineStart == std::string_view::npos || lineStart >= at ? 0 : lineStart + 1;
  fault.line = 1;
  for (size_t i = 0; i < lineStart; ++i) fault.line += text[i] == '\n';
  fault.column = charCount(text.substr(lineStart, at - lineStart)) + 1;
  return fault;
}

// The group index must be valid. A file index past the end is allowed and names only the
// collection.
std::string placeName(const Catalog& c, size_t group, size_t file) {
  const Group& g = c.Groups[group];
  std::string place = g.ID.empty() ? format("collection %d", static_cast<int64_t>(group + 1))
                                   : format("collection %s", quote(g.ID));
  if (file < g.Files.size()) {
    const File& f = g.Files[file];
    place += f.Path.empty() ? format(", file %d", static_cast<int64_t>(file + 1))
                            : format(", file %s", quote(f.Path));
  }
  return place;
}

namespace {

// Which files of the document give "size" (matched as the decoder matches keys), in catalog
// order; the decoded record cannot tell a given 0 from none.
std::vector<bool> givenSizes(std::string_view json) {
  std::vector<bool> given;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // With no flags to go by, the caller treats every size as not given.
  if (parser.parse(simdjson::padded_string(json)).get(root) != simdjson::SUCCESS) return given;
  // The last member of that name, as a later one replaces an earlier one in the decoding.
  auto member = [](simdjson::dom::element obj, std::string_view name, simdjson::dom::element& v) {
    simdjson::dom::object o;
    bool found = false;
    if (obj.get_object().get(o) != simdjson::SUCCESS) return false;
    for (auto field : o) {
      if (equalFoldAscii(field.key, name)) {
        v = field.value;
        found = true;
      }
    }
    return found;
  };
  simdjson::dom::element groups, files, size;
  if (!member(root, "groups", groups) || !groups.is_array()) return given;
  for (simdjson::dom::element g : groups.get_array()) {
    // A group without a files array adds no entries; the flags form one flat list across the
    // groups.
    if (!member(g, "files", files) || !files.is_array()) continue;
    for (simdjson::dom::element f : files.get_array()) given.push_back(member(f, "size", size));
  }
  return given;
}

}  // namespace

// Gives the catalog with Size and SHA blank in every file. The values the source stated go to
// pinned, if it is not null, one entry per file in catalog order, appended to what it already
// holds. An error part way leaves the entries added so far.
Result<Catalog> readSourceText(std::string_view text, std::vector<Expected>* pinned) {
  const std::string json = withoutComments(text);
  if (JsonSyntaxFault s = findJsonSyntaxFault(json); s.line != 0) {
    return errorf("line %d, column %d: %s", static_cast<int64_t>(s.line),
                  static_cast<int64_t>(s.column), s.reason);
  }
  Catalog c;
  SourcePlace place;
  if (Error e = decodeSource(json, c, place)) {
    // Without a decoded group to name, the decoder's error goes out as it is.
    if (place.group >= c.Groups.size()) return e;
    return errorf("%s: %w", placeName(c, place.group, place.file), e);
  }
  std::vector<bool> sized = givenSizes(json);
  // Runs on across groups to match the flat order of givenSizes, so it must advance once for each
  // file.
  size_t k = 0;
  for (size_t gi = 0; gi < c.Groups.size(); ++gi) {
    for (size_t fi = 0; fi < c.Groups[gi].Files.size(); ++fi, ++k) {
      File& f = c.Groups[gi].Files[fi];
      Expected want;
      if (k < sized.size() && sized[k]) {
        if (f.Size < 0) return errorf("%s: size is negative", placeName(c, gi, fi));
        want.size = f.Size;
      }
      if (!f.SHA.empty()) {
        bool hex = f.SHA.size() == 64;
        for (char& ch : f.SHA) {
          hex = hex && isAsciiHexDigit(ch);
          // Lower case makes the pinned digest comparable as text with digests written in lower
          // case.
          ch = lowerAscii(ch);
        }
        if (!hex) return errorf("%s: sha256 is not 64 hexadecimal digits", placeName(c, gi, fi));
        want.sha = f.SHA;
      }
      // Cleared only after the copies above are taken.
      f.Size = 0;
      f.SHA.clear();
      if (pinned != nullptr) pinned->push_back(want);
    }
  }
  return c;
}

std::vector<std::string> checkSource(const Catalog& source,
                                     const std::vector<std::string>& planGroups) {
  std::vector<std::string> problems;
  if (source.Edition.empty())
    problems.emplace_back(
        "edition is empty; the program prints it in \"version\", the plan report and the guide "
        "page");
  if (source.Groups.empty())
    problems.emplace_back("groups is empty; an edition needs at least one collection");
  // Holds views into source, which is not changed while they are in use.
  std::unordered_set<std::string_view> ids;
  CatalogPaths paths;
  bool trial = false;
  for (size_t gi = 0; gi < source.Groups.size(); ++gi) {
    const Group& g = source.Groups[gi];
    auto problem = [&](size_t fi, std::string_view rule) {
      problems.push_back(placeName(source, gi, fi) + ": " + std::string(rule));
    };
    trial |= g.Trial;
    if (std::string_view rule = groupFault(g); !rule.empty()) problem(kNoFile, rule);
    if (!g.ID.empty() && !ids.insert(g.ID).second)
      problem(kNoFile, "collection ID repeats an earlier one");
    if (g.ID.find(',') != std::string::npos)
      problem(kNoFile,
              "collection ID contains \",\"; \"--only\" splits IDs at commas, so it could not be "
              "chosen");
    if (g.Title.empty())
      problem(kNoFile, "title is empty; \"list\", the plan report and the guide page show it");
    if (g.Tier < 1 || g.Tier > 3) {
      problem(kNoFile,
              format("tier is %d; it must be 1, 2 or 3 (the levels of the large, extra-large and "
                     "ultra profiles): "
                     "with 0 or none the collection joins every selection, above 3 none selects it",
                     g.Tier));
    }
    bool known = false;
    for (const char* s : kSections) known |= g.Section == s;
    if (!known)
      problem(kNoFile,
              format("section %s is not one of models, tools, reference, papers, learning, weights",
                     quote(g.Section)));
    for (size_t fi = 0; fi < g.Files.size(); ++fi) {
      // The measured fields get valid stand-ins, so only what the publisher wrote is judged.
      File f = g.Files[fi];
      // A valid digest form keeps fileFault from objecting to the blank one that readSourceText
      // leaves. Only the copy is altered.
      f.SHA.assign(64, '0');
      std::string_view rule = fileFault(g, f);
      // A path is recorded only if the file passed its own rules. One paths object serves all the
      // collections, so paths are checked across the whole catalog.
      if (rule.empty()) rule = paths.add(g.Files[fi].Path);  // the source's own text outlives paths
      if (!rule.empty()) problem(fi, rule);
      if (std::string why = addressFault(f.URL); !why.empty()) problem(fi, "url " + why);
      for (size_t m = 0; m < f.Mirrors.size(); ++m) {
        if (std::string why = addressFault(f.Mirrors[m]); !why.empty()) {
          problem(fi, format("mirror %d ", static_cast<int64_t>(m + 1)) + why);
        } else if (f.Mirrors[m] == f.URL) {
          problem(fi, format("mirror %d is the url itself", static_cast<int64_t>(m + 1)));
        }
      }
    }
  }
  if (!source.Groups.empty() && !trial) {
    problems.emplace_back(
        "no collection has \"trial\": true; the program suggests \"plan --profile trial\", which "
        "would select nothing");
  }
  std::unordered_set<std::string_view> planned;
  for (const std::string& id : planGroups) {
    // An empty ID stops the test before the insert. An unknown ID given twice yields two problems:
    // unknown the first time, repeated the second.
    if (id.empty() || !planned.insert(id).second) {
      problems.push_back(format("--groups has an empty or repeated ID %s", quote(id)));
    } else if (!ids.contains(id)) {
      problems.push_back(
          format("--groups names %s, which is no collection of the source", quote(id)));
    }
  }
  return problems;
}

}  // namespace quillmere
