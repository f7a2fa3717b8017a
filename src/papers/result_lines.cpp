#include "papers/result_lines.h"

#include <cstdint>

#include "base/text.h"
#include "papers/search.h"

namespace quillmere {

namespace {

constexpr size_t kAbstractCut = 480;  // code points of a cleaned abstract that are printed
constexpr char kEllipsis[] = "\u2026";
constexpr char kReplacement[] = "\uFFFD";

bool isSeparator(int32_t r) {
  return isUnicodeSpace(r) || (r >= 0 && r <= 0x1f) || (r >= 0x7f && r <= 0x9f);
}

}  // namespace

// The cleaned abstract with each invalid byte shown as U+FFFD, cut to kAbstractCut code points.
std::string abstractLine(std::string_view abstract) {
  std::string cleaned = cleanText(abstract);
  std::string line = "    ";
  size_t points = 0;
  for (size_t i = 0; i < cleaned.size(); ++points) {
    if (points == kAbstractCut) {
      line += kEllipsis;
      break;
    }
    size_t len;
    int32_t r = runeAt(cleaned, i, len);
    if (r < 0) {
      line += kReplacement;
    } else {
      line.append(cleaned, i, len);
    }
    i += len;
  }
  line += '\n';
  return line;
}

std::string cleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;  // a run of separators waits to become one space
  for (size_t i = 0; i < text.size();) {
    size_t len;
    int32_t r = runeAt(text, i, len);
    if (isSeparator(r)) {
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace quillmere
