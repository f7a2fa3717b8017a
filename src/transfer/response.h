#pragma once
// The head of a publisher's response, read line by line as the HTTP client hands it over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

struct ResponseHead {
  long code = 0;  // the status code of the latest status line
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order

  // Takes one line: a status line starts a new head (after an interim 1xx answer), a field
  // line adds a header (name and value without surrounding white space), and the blank line
  // ends the head. True when that blank line ends a final (not 1xx) head.
  bool addLine(std::string_view raw);

  // The value of the first header of that name (any letter case), or nullptr.
  const std::string* find(std::string_view name) const;
  // The same value, empty when absent.
  std::string first(std::string_view name) const;
};

// 301, 302, 303, 307 and 308: the statuses whose Location is followed.
bool isRedirect(long code);

// The body length the head announces: nullopt when it announces none (no Content-Length, or
// a chunked body, whatever else the head says). A Content-Length that is not a decimal number,
// does not fit in 64 bits, or is repeated with another value announces kUnreadableLength,
// which equals no file size: the client library would read such a body by other rules than
// ours, so it is never accepted.
inline constexpr int64_t kUnreadableLength = -1;
std::optional<int64_t> announcedLength(const ResponseHead& head);

}  // namespace quillmere
