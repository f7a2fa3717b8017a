#pragma once
// Small helpers around the JSON reader (simdjson) and our own JSON writer.
// Keys match a field by exact name first, then without regard to case; a key given twice
// takes its later value. Integer fields take only JSON integers within range.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "base/result.h"

namespace quillmere {

// The index of the field that key fills: an exact match first, else one equal without regard
// to (Unicode simple) case; -1 when none matches.
int matchField(std::string_view key, std::initializer_list<std::string_view> fields);

// The name of a value's JSON type in decoding errors: "object", "array", "string", "bool",
// "null" or "number".
const char* jsonTypeName(simdjson::dom::element v);

// "json: cannot unmarshal <v's type> into field what of type want", the error of a value of
// another type than the field takes.
Error jsonTypeMismatch(simdjson::dom::element v, std::string_view what, std::string_view want);
// "json: unknown field %q", the error of a key that matches no field where every key must.
Error jsonUnknownField(std::string_view key);

// Decoders of one member value; "what" names the field in the error
// ("json: cannot unmarshal number into field what of type string"). JSON null leaves the
// target unchanged.
Error jsonText(simdjson::dom::element v, std::string_view what, std::string& out);
Error jsonInt(simdjson::dom::element v, std::string_view what, int64_t& out);
Error jsonBool(simdjson::dom::element v, std::string_view what, bool& out);
// The reader's own error text for a document that does not parse.
Error jsonSyntaxError(simdjson::error_code code);

// Appends s as a JSON string in compact form: \" \\ \b \f \n \r \t, \u00xx for other control
// characters, \u003c \u003e \u0026 for < > &, \u2028 \u2029, and invalid UTF-8 as \ufffd.
void appendJsonString(std::string& out, std::string_view s);

}  // namespace quillmere
