#pragma once
// The lexical walk that both systems' cleanPath share: the elements of a path with empty and
// "." elements dropped and each ".." taking away the name before it. Internal to the platform
// layer; the returned views point into path.

#include <string_view>
#include <vector>

namespace quillmere {

// rooted: a ".." at the root is dropped instead of kept. isSeparator tells the system's
// separators apart ('/' on Linux; '/' and '\' on Windows).
template <typename IsSeparator>
std::vector<std::string_view> cleanElements(std::string_view path, bool rooted,
                                            IsSeparator isSeparator) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !isSeparator(path[j])) ++j;
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  return parts;
}

}  // namespace quillmere
