#include "main/catalog_check.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/format.h"
#include "base/text.h"
#include "platform/device_name.h"

namespace quillmere {

namespace {

constexpr const char* kInvalidCollection = "invalid collection";
constexpr const char* kSizeTotalOverflows = "size total overflows in %s";
// What a set-aside download's name holds: "<name>.part.rejected-" and 12 hexadecimal digits.
constexpr std::string_view kRejectedMark = ".part.rejected-";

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
  return allAsciiDigits(base.substr(tilde + 1));
}

// The longest name a file system is asked to hold for one element: 255 bytes (Linux file
// systems) and 255 UTF-16 units (Windows). A UTF-8 text never has fewer bytes than UTF-16 units
// (one to three bytes make one unit, four bytes make two), so the byte count bounds both.
constexpr size_t kMaxNameBytes = 255;
// What the fetch adds to a file's last element for the longest name it makes of it: the set-
// aside download "<name>.part.rejected-" and 12 hexadecimal digits.
constexpr size_t kLongestSuffix = kRejectedMark.size() + 12;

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

}  // namespace

std::string_view groupFault(const Group& g) {
  if (g.ID.empty()) return "collection ID is empty";
  if (g.Files.empty()) return "collection has no files";
  return {};
}

std::string_view fileFault(const Group& g, const File& f) {
  if (std::string_view why = pathFault(f.Path, g.ID); !why.empty()) return why;
  if (f.Size < 0) return "size is negative";
  if (f.SHA.size() != 64 || !allHexDigits(f.SHA)) return "sha256 is not 64 hexadecimal digits";
  if (f.Source < 0 || f.Source >= static_cast<int64_t>(g.Sources.size()))
    return "source is not an index into the collection's sources";
  return {};
}

bool isHttpsAddress(std::string_view url) { return url.starts_with("https://"); }

std::string_view CatalogPaths::add(std::string_view path) {
  // Most paths are already their own lower-case form; they are looked up as they stand, so
  // the check costs no copy for them.
  bool folded = std::any_of(path.begin(), path.end(), [](char ch) {
    return isAsciiUpper(ch) || static_cast<unsigned char>(ch) >= 0x80;
  });
  std::string_view lower = path;
  if (folded) lower = folded_.emplace_back(lowerUnicode(path));
  if (lower.find(kRejectedMark) != std::string_view::npos) {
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

Error CatalogCheck::group(const Group& g, std::string* why) {
  auto refuse = [&](std::string_view rule, Error e) {
    if (why != nullptr) *why = rule;
    return e;
  };
  if (std::string_view rule = groupFault(g); !rule.empty())
    return refuse(rule, Error::msg(kInvalidCollection));
  if (!ids_.insert(g.ID).second)
    return refuse("collection ID repeats an earlier one", Error::msg(kInvalidCollection));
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
                    errorf(kSizeTotalOverflows, g.ID));
    }
  }
  if (sum != g.Bytes) {
    std::string rule = format("\"bytes\" is %d, the sizes of its files add up to %d", g.Bytes, sum);
    return refuse(rule, errorf("size mismatch in %s", g.ID));
  }
  // Every selection's total is at most this one, so no later sum of sizes can overflow.
  if (__builtin_add_overflow(total_, g.Bytes, &total_)) {
    return refuse("the collections' sizes add up beyond the signed 64-bit range",
                  errorf(kSizeTotalOverflows, g.ID));
  }
  return {};
}

Error checkCatalog(const Catalog& c, std::string* why) {
  size_t files = 0;
  for (const Group& g : c.Groups) files += g.Files.size();
  CatalogCheck check(files);
  for (const Group& g : c.Groups) {
    if (Error e = check.group(g, why)) return e;
  }
  return {};
}

}  // namespace quillmere
