#pragma once
// The start page: the embedded template (page.html) rendered with one selection's data.

#include <string>
#include <string_view>

#include "base/records.h"
#include "base/result.h"

namespace quillmere {

// The page for the selection, with the catalog's edition, the selection's size and file count,
// its collections, and links to the two list files by the names given. Errors: the template's
// parse or render error (template.h).
Result<std::string> renderGuidePage(const Catalog& catalog, const Selection& selection,
                                    std::string_view table, std::string_view sumFile);

// The template text as embedded.
std::string_view guidePageTemplate();

}  // namespace quillmere
