/*
 * Handles paths as text and asks the system only for the working directory, when absolutePath gets
 * a relative path. Both of its branches end in cleanPath, whereas joinPath concatenates without
 * cleaning.
 */
#include "platform/path.h"

#include <cerrno>
#include <climits>
#include <vector>
#include <unistd.h>

#include "platform/path_elements.h"
#include "platform/syserror.h"

namespace quillmere {

std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts =
      cleanElements(path, rooted, [](char c) { return c == '/'; });
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  // Only an unrooted path is empty here: "a/.." becomes ".", while "/.." already holds its "/".
  if (out.empty()) out.push_back('.');
  return out;
}

char pathSeparator() { return '/'; }

Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return sysError("getwd", ".", errno);
  // Cuts the buffer at getcwd's terminator, or padding zeros would sit between cwd and path.
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return cleanPath(cwd + "/" + std::string(path));
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/' && !name.empty()) out += '/';
  out.append(name);
  return out;
}

}  // namespace quillmere
