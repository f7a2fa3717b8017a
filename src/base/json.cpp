/*
 * Matches object keys to fields, decodes single simdjson values into C++ variables with uniform
 * error texts, and escapes strings for JSON output. The decoders share one pattern: null succeeds
 * and leaves the target alone, a value of the right type is stored, and anything else becomes an
 * error naming the field.
 */
#include "base/json.h"

#include <cstdio>

#include "base/ascii.h"
#include "base/format.h"
#include "base/text.h"

namespace quillmere {

// Returns a position in fields, so reordering the list changes what a result means. The exact pass
// must finish before the case-blind one: with fields "ID" and "id", the key "id" gives 1, where a
// single mixed pass would give 0.
int matchField(std::string_view key, std::initializer_list<std::string_view> fields) {
  int i = 0;
  for (std::string_view f : fields) {
    if (f == key) return i;
    ++i;
  }
  std::string lower = lowerUnicode(key);
  i = 0;
  for (std::string_view f : fields) {
    if (lowerUnicode(f) == lower) return i;
    ++i;
  }
  return -1;
}

const char* jsonTypeName(simdjson::dom::element v) {
  switch (v.type()) {
    case simdjson::dom::element_type::ARRAY: return "array";
    case simdjson::dom::element_type::OBJECT: return "object";
    case simdjson::dom::element_type::STRING: return "string";
    case simdjson::dom::element_type::BOOL: return "bool";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
    // The reader's signed, unsigned and floating-point types are one type in JSON.
    default: return "number";
  }
}

Error jsonTypeMismatch(simdjson::dom::element v, std::string_view what, std::string_view want) {
  return errorf("json: cannot unmarshal %s into field %s of type %s", jsonTypeName(v), what, want);
}

Error jsonUnknownField(std::string_view key) { return errorf("json: unknown field %q", key); }

Error jsonText(simdjson::dom::element v, std::string_view what, std::string& out) {
  if (v.is_null()) return {};
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) return jsonTypeMismatch(v, what, "string");
  out.assign(s);
  return {};
}

Error jsonInt(simdjson::dom::element v, std::string_view what, int64_t& out) {
  if (v.is_null()) return {};
  // The reader reports UINT64 only for integers above the signed maximum, so each integer that
  // fits arrives as INT64 and needs no range check.
  if (v.type() == simdjson::dom::element_type::INT64) {
    out = v.get_int64().value_unsafe();
    return {};
  }
  if (v.type() == simdjson::dom::element_type::UINT64 ||
      v.type() == simdjson::dom::element_type::DOUBLE) {
    // A fraction, an exponent or a value beyond the signed 64-bit range.
    std::string literal = simdjson::minify(v);
    // 3.0 and 1e2 are refused too, although their values are whole, because the reader types them
    // as DOUBLE. The message shows the number as minify prints it.
    return errorf("json: cannot unmarshal number %s into field %s of type int64", literal, what);
  }
  return jsonTypeMismatch(v, what, "int64");
}

Error jsonBool(simdjson::dom::element v, std::string_view what, bool& out) {
  if (v.is_null()) return {};
  if (v.get_bool().get(out) != simdjson::SUCCESS) return jsonTypeMismatch(v, what, "bool");
  return {};
}

Error jsonSyntaxError(simdjson::error_code code) {
  return errorf("json: %s", simdjson::error_message(code));
}

// Appends to out without clearing it. ASCII is handled byte by byte and the rest one code point at
// a time, so that invalid UTF-8 can be replaced.
void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHexDigits[c >> 4];
          out += kHexDigits[c & 15];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t len;
    int32_t r = decodeRune(s, i, len);
    if (r < 0) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    // Invalid input also advances by the len that decodeRune sets; it must be at least 1, or the
    // loop would not end.
    i += len;
  }
  out += '"';
}

}  // namespace quillmere
