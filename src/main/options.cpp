/*
 * Turns the command line into Options and holds the help text. parseOptions looks each name up in
 * a table that ties it to a kind and a target field, then stores the value as text, switch or
 * integer. Values are written as they are met, so an error further along leaves the earlier ones
 * in opts. Errors in the syntax go through fail, which prints them with the help text before
 * returning them.
 */
#include "main/options.h"

#include <optional>

#include "base/ascii.h"
#include "base/console.h"
#include "base/format.h"
#include "base/text.h"

namespace quillmere {

const char kHelpText[] =
    "Quillmere \u2022 personal offline library\n"
    "  quillmere                      Preview the plan next to the program and confirm\n"
    "  quillmere plan                 Show sizes and free space without changes\n"
    "  quillmere fetch                Resume or start, with confirmation\n"
    "  quillmere verify               Read and SHA-256 check every selected file offline\n"
    "  quillmere list                 Show available collection IDs and sizes\n"
    "  quillmere papers \"solar cells\" Find titles in the local index or sample\n"
    "  quillmere text 0707.3139       Extract one paper to the Exports folder\n"
    "  quillmere pdf 0707.3139        Extract the latest locally held PDF\n"
    "  quillmere version              Print program and catalog versions\n"
    "\n"
    "Options follow the command and come before any search words\n"
    "  --dir PATH        Existing folder on your drive. Defaults to the program folder.\n"
    "                    The program stores downloads in its Library subfolder.\n"
    "  --profile NAME    trial, large, extra-large or ultra\n"
    "  --only IDS        Comma-separated collection IDs instead of a plan\n"
    "  --plan FILE       Explicit plan path instead of quillmere-plan.json\n"
    "  --jobs N          Simultaneous transfers, 1 to 6. Default 2.\n"
    "  --yes             Skip the typed prompt for fetch\n"
    "  --abstract        Search abstracts as well as titles for papers\n"
    "  --limit N         Results to show, 1 to 200. Default 20.\n"
    "\n"
    "Keep the program, plan and Library folder together. Stop with Ctrl+C.\n"
    "Rerun the same command to resume. Verify after copying to a second drive.\n"
    "No downloaded software is installed or executed.\n";

void help() { writeOut(kHelpText); }

namespace {

constexpr const char* kParseError = "parse error";

// Underscores must separate digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // The kind of the last character seen: '^' for the start, '0' for a digit or base prefix, '_'
  // for an underscore, '!' for anything else. An underscore needs '0' before it and a digit after
  // it, so "1_000" and "0x_1f" pass, while "_1", "1__0" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lowerAscii(s[1]) == 'b' || lowerAscii(s[1]) == 'o' || lowerAscii(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lowerAscii(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (hex ? isAsciiHexDigit(c) : isAsciiDigit(c)) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Accepts just these spellings; "yes", "on" or "tRUE" give no value, which parseOptions reports as
// an error.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::nullopt;
}

enum class Kind { kText, kInteger, kSwitch };

// One row of the option table. The pointer that belongs to kind is set and the other two are null,
// so kind must be tested before a pointer is used.
struct Flag {
  const char* name;
  Kind kind;
  std::string* text;
  int64_t* integer;
  bool* flag;
};

Error fail(Error e) {
  writeErr(e.text() + "\n");
  help();
  return e;
}

}  // namespace

Result<int64_t> parseOptionInteger(const std::string& text) {
  std::string_view s = text;
  const Error syntax = Error::msg(kParseError);
  if (s.empty()) return syntax;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return syntax;
  }
  unsigned base = 10;
  // A prefix needs at least one character after it. "0x" therefore falls through to octal, where
  // 'x' is a bad digit. A plain leading zero means octal too: "010" is 8 and "08" is a syntax
  // error, while "0" leaves no digits to walk and gives 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && lowerAscii(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lowerAscii(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lowerAscii(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // Digits first (a bad digit or an unsigned 64-bit overflow ends the walk), then the
  // underscore rule, then the signed range.
  const Error range = Error::msg("value out of range");
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isAsciiDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (isAsciiLetter(c)) {
      // Letters count from 10 in every base, so the comparison with base below rejects those that
      // do not belong: 'f' is 15, good in base 16 and a syntax error in base 10.
      d = static_cast<unsigned>(lowerAscii(c) - 'a' + 10);
    } else {
      return syntax;
    }
    if (d >= base) return syntax;
    // Tests n * base + d against the maximum without computing it, as the product itself could
    // wrap. In base 10, 1844674407370955161 may still take a final 5, giving the largest unsigned
    // value, but not a 6.
    if (n > (UINT64_MAX - d) / base) return range;
    n = n * base + d;
  }
  // Checks the full text, not s: in "0_7" the underscore is valid because of the leading zero,
  // which has already been removed from s.
  if (underscores && !underscoreOK(text)) return syntax;
  // The negative side reaches one further, so -9223372036854775808 is accepted. Negating in
  // unsigned arithmetic below avoids the signed overflow that this value would cause.
  if (n > (negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1)) return range;
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

Result<Parsed> parseOptions(const std::vector<std::string>& args, Options& opts) {
  const Flag flags[] = {
      {"dir", Kind::kText, &opts.dir, nullptr, nullptr},
      {"plan", Kind::kText, &opts.plan, nullptr, nullptr},
      {"profile", Kind::kText, &opts.profile, nullptr, nullptr},
      {"only", Kind::kText, &opts.only, nullptr, nullptr},
      {"jobs", Kind::kInteger, nullptr, &opts.jobs, nullptr},
      {"yes", Kind::kSwitch, nullptr, nullptr, &opts.yes},
      {"abstract", Kind::kSwitch, nullptr, nullptr, &opts.abstract},
      {"limit", Kind::kInteger, nullptr, &opts.limit, nullptr},
  };
  Parsed parsed;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is shorter than two characters and so stays in rest as an ordinary argument.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++i;  // "--" ends the options and is consumed
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(errorf("bad flag syntax: %s", arg));
    std::optional<std::string> value;
    // Splits at the first '=', so a value may contain more of them. "--dir=" gives an empty value,
    // which differs from no value and does not consume the next argument.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Flag* flag = nullptr;
    for (const Flag& f : flags) {
      if (name == f.name) flag = &f;
    }
    if (flag == nullptr) {
      if (name == "help" || name == "h") {
        help();
        parsed.help = true;
        return parsed;
      }
      return fail(errorf("flag provided but not defined: -%s", name));
    }
    if (flag->kind == Kind::kSwitch) {
      // A switch does not look at the next argument: in "--yes false" it is set to true, and
      // "false" becomes the first of the remaining arguments.
      if (!value) {
        *flag->flag = true;
        continue;
      }
      std::optional<bool> b = parseBool(*value);
      if (!b)
        return fail(errorf("invalid boolean value %q for -%s: %v", *value, name, kParseError));
      *flag->flag = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(errorf("flag needs an argument: -%s", name));
      value = args[++i];
    }
    if (flag->kind == Kind::kText) {
      *flag->text = *value;
      continue;
    }
    Result<int64_t> n = parseOptionInteger(*value);
    if (!n.ok()) return fail(errorf("invalid value %q for flag -%s: %v", *value, name, n.error()));
    *flag->integer = *n;
  }
  // Here i is the first argument not consumed, or the size when all were, which leaves rest empty.
  parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return parsed;
}

}  // namespace quillmere
