#pragma once
// The CSV form of the guide's file list: comma-separated fields, each record ended by a single
// line feed. A field is quoted when it holds a comma, a double quote, a carriage return or a
// line feed, when it begins with Unicode white space, or when it is exactly "\." (which some
// database loaders read as the end of the data); inside quotes a double quote is doubled and
// everything else, line breaks included, stands unchanged. An empty field is written bare.

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillmere {

// True when field must be written inside double quotes.
bool csvNeedsQuotes(std::string_view field);

// Appends one field, quoted where needed, without a separator.
void appendCsvField(std::string& out, std::string_view field);

// Appends one record: the fields separated by commas, then a line feed.
void appendCsvRecord(std::string& out, std::initializer_list<std::string_view> fields);

}  // namespace quillmere
