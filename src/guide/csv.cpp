/*
 * Appends CSV text to a string the caller owns: a record passes each field to appendCsvField,
 * which lets csvNeedsQuotes decide between a plain copy and a quoted one.
 */
#include "guide/csv.h"

#include "base/text.h"

namespace quillmere {

bool csvNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  size_t len = 0;
  int32_t first = decodeRune(field, 0, len);
  // An invalid first byte decodes to -1 and is not by itself a reason to quote.
  return first >= 0 && isUnicodeSpace(first);
}

void appendCsvField(std::string& out, std::string_view field) {
  if (!csvNeedsQuotes(field)) {
    out.append(field);
    return;
  }
  out += '"';
  for (size_t start = 0;;) {
    size_t q = field.find('"', start);
    if (q == std::string_view::npos) {
      out.append(field.substr(start));
      break;
    }
    // The copy includes the quote just found and the next line adds its twin, so a"b ends up as
    // "a""b".
    out.append(field.substr(start, q + 1 - start));
    out += '"';
    start = q + 1;
  }
  out += '"';
}

void appendCsvRecord(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += ',';
    first = false;
    appendCsvField(out, f);
  }
  out += '\n';
}

}  // namespace quillmere
