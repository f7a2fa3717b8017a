#pragma once
// The command line of the option-parsing commands: one option set for all of them.
//
// Syntax: "-name" or "--name"; a text or integer option takes "=value" or the next argument
// (even one that begins with a dash); a switch takes only "=value". The last value counts.
// Parsing stops at the first argument that does not begin with a dash, at a lone "-", or at
// "--" (consumed). "-h", "-help", "--h", "--help" before that ask for the help text.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillmere {

struct Options {
  std::string dir;  // filled with the program folder by the caller before parsing
  std::string plan;
  std::string profile;
  std::string only;
  int64_t jobs = 2;
  bool yes = false;
  bool abstract = false;
  int64_t limit = 20;
};

struct Parsed {
  bool help = false;              // an explicit request for help; the help text was printed
  std::vector<std::string> rest;  // the arguments from where parsing stopped
};

// Parses args into opts. On a syntax error it writes the error line to standard error and
// the help text to standard output, and returns the same message as its error:
// "flag provided but not defined: -%s", "bad flag syntax: %s", "flag needs an argument: -%s",
// "invalid value %q for flag -%s: %v", "invalid boolean value %q for -%s: %v".
Result<Parsed> parseOptions(const std::vector<std::string>& args, Options& opts);

// The value of an integer option, in Go-style syntax: optional sign, "0x", "0o", "0b" or
// leading-"0" bases, underscores between digits. Errors: "parse error", "value out of range".
Result<int64_t> parseOptionInteger(const std::string& text);

// The help text, 25 lines.
extern const char kHelpText[];
void help();

}  // namespace quillmere
