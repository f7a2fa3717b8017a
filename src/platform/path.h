#pragma once
// Paths of the local file system, written by the platform's rules: which separator it uses,
// what makes a path absolute, what its root looks like ("/" on Linux, "D:\" on Windows).

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmere {

// path cleaned lexically: repeated separators, "." elements and ".." elements that follow a
// name removed; ".." at the root dropped; "." for a path that cleans to nothing.
// On Windows both "/" and "\" separate, and the result uses "\".
std::string cleanPath(std::string_view path);
// The separator that cleanPath and joinPath write: "/", or "\" on Windows.
char pathSeparator();

// path made absolute against the working directory, then cleaned. Error: the working
// directory cannot be read ("getwd .: <reason>").
Result<std::string> absolutePath(std::string_view path);

// dir followed by name (relative, "/"-separated like a catalog path), with the platform's
// separators and exactly one between the two, so a root folder gives "/Library", never
// "//Library". The path that messages and reports print for a file beneath a folder.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace quillmere
