/*
 * Collects the lines of an HTTP response head into a status code and a header list, then answers
 * questions about them. addLine must be fed in arrival order, because each status line throws away
 * whatever was gathered before it. announcedLength reads the finished list, so it belongs after
 * addLine has returned true.
 */
#include "transfer/response.h"

#include "base/ascii.h"
#include "base/text.h"

namespace quillmere {

namespace {

std::string_view trimHeaderSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

bool ResponseHead::addLine(std::string_view raw) {
  std::string_view line = trimHeaderSpace(raw);
  if (line.substr(0, 5) == "HTTP/") {
    *this = ResponseHead{};
    size_t sp = line.find(' ');
    // Without a space the loop starts at the end and code stays 0. "HTTP/1.1 206 Partial" goes 2,
    // 20, 206 and stops at the space.
    for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && isAsciiDigit(line[i]); ++i) {
      code = code * 10 + (line[i] - '0');
    }
    return false;
  }
  if (line.empty()) return code >= 200;  // an interim answer's head: the real one follows
  // Only the first colon splits, so a URL value keeps its own; a line without one is dropped.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(trimHeaderSpace(line.substr(colon + 1))));
  }
  return false;
}

const std::string* ResponseHead::find(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) return &v;
  }
  return nullptr;
}

std::string ResponseHead::first(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

std::optional<int64_t> announcedLength(const ResponseHead& head) {
  if (head.find("Transfer-Encoding") != nullptr) return std::nullopt;
  std::optional<int64_t> length;
  for (const auto& [name, value] : head.headers) {
    if (!equalFoldAscii(name, "Content-Length")) continue;
    std::optional<int64_t> n = parseDecimal(value);
    // Repeats that agree pass: 5 and 5 give 5, while 5 and 6 do not.
    if (!n || (length && *length != *n)) return kUnreadableLength;
    length = n;
  }
  return length;
}

}  // namespace quillmere
