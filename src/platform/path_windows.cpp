/*
 * Cleans, joins and makes absolute Windows paths as plain text; only absolutePath asks the system
 * anything. cleanPath splits off the root first, so that no ".." can eat into a drive or share,
 * then rebuilds the path from the elements cleanElements keeps. absolutePath ends in cleanPath, so
 * both give the same form.
 */
#include "platform/path.h"

#include <algorithm>
#include <vector>

#include "platform/path_elements.h"
#include "platform/sys/text_windows.h"
#include "platform/syserror.h"

namespace quillmere {

namespace {

// The root of an absolute or drive-relative path: "C:" (then a separator makes it absolute),
// "\\server\share" for UNC names, "\\?\C:" for the long-name prefix, or a lone separator.
size_t rootLength(std::string_view path) {
  if (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1])) {
    // For "\\server\share\a" the scan stops at 8, steps over the separator and stops at 14, the
    // end of "share". For "\\server" alone that step leaves i one past the end, hence the min.
    size_t i = 2;
    for (int part = 0; part < 2 && i <= path.size(); ++part) {
      while (i < path.size() && !isWindowsSeparator(path[i])) ++i;
      if (part == 0) ++i;
    }
    return std::min(i, path.size());
  }
  if (path.size() >= 2 && path[1] == ':') return 2;
  return 0;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  size_t rootLen = rootLength(path);
  std::string root(path.substr(0, rootLen));
  for (char& c : root) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = path.substr(rootLen);
  // "C:\a" is rooted, but "C:a" is relative to the drive's current folder and must not gain a
  // separator.
  bool rooted = !rest.empty() && isWindowsSeparator(rest[0]);
  if (root.starts_with("\\\\")) rooted = true;
  std::vector<std::string_view> parts = cleanElements(rest, rooted, isWindowsSeparator);
  std::string out = root;
  if (rooted && !root.starts_with("\\\\")) out.push_back('\\');
  for (size_t k = 0; k < parts.size(); ++k) {
    // A UNC root got no trailing separator above, so its first element needs one too.
    if (k > 0 || (root.starts_with("\\\\") && !parts.empty())) out += '\\';
    out.append(parts[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

char pathSeparator() { return '\\'; }

Result<std::string> absolutePath(std::string_view path) {
  auto failed = [&](int code) { return sysError("GetFullPathNameW", path, code); };
  std::optional<std::wstring> wide = toUtf16(path);
  if (!wide) return failed(ERROR_NO_UNICODE_TRANSLATION);
  DWORD n = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (n == 0) return failed(static_cast<int>(::GetLastError()));
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(wide->c_str(), n, full.data(), nullptr);
  // The first call's count includes the terminating null, a successful second call's does not; n
  // reaching the size means the result no longer fits.
  if (n == 0 || n >= full.size()) return failed(static_cast<int>(::GetLastError()));
  full.resize(n);
  std::optional<std::string> out = toUtf8(full);
  if (!out) return failed(ERROR_NO_UNICODE_TRANSLATION);
  return cleanPath(*out);
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/' && out.back() != '\\' && !name.empty()) out += '\\';
  out.append(nativeSlashes(name));
  return out;
}

}  // namespace quillmere
