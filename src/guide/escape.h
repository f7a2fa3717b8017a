#pragma once
// The escapers of the page template, one per place a value can stand in the page. Each keeps
// catalog text from adding markup, running script or leaving the page.

#include <string>
#include <string_view>

#include "base/records.h"

namespace quillmere {

// Where a URL value with a scheme other than http, https or mailto is sent instead.
inline constexpr char kBlockedUrl[] = "#blocked";

// HTML text and quoted attribute values: & < > " ' + become character references, NUL becomes
// U+FFFD; everything else is copied.
void appendHtmlText(std::string& out, std::string_view s);

// A URL inside a quoted attribute: a value whose scheme is not http, https or mailto (in any
// case) becomes kBlockedUrl; a relative value or an allowed one keeps its reserved characters
// and has every other character outside the URL alphabet percent-encoded (a "%" already there
// is kept); the result is then escaped as attribute text.
void appendUrlAttribute(std::string& out, std::string_view s);

// The page's form of the collections: compact, without counts.
void appendGroupsJson(std::string& out, const GroupRefs& groups);

}  // namespace quillmere
