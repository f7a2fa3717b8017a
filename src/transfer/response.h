#pragma once
// The head of a publisher's response, read line by line as the HTTP client hands it over.

#include <cstdint>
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

// The body length the head announces, or -1 when it announces none. A chunked body announces
// none, whatever else the head says.
int64_t announcedLength(const ResponseHead& head);

}  // namespace quillmere
