/*
 * Parses the embedded template on each call and renders it with six named fields; a parse error
 * returns before any field is built.
 */
#include "guide/page.h"

#include <array>

#include "base/text.h"
#include "guide/template.h"

namespace quillmere {

Result<std::string> renderGuidePage(const Catalog& catalog, const Selection& selection,
                                    std::string_view table, std::string_view sumFile) {
  Result<PageTemplate> page = PageTemplate::parse("guide", guidePageTemplate());
  if (!page.ok()) return page.error();
  // Held in a local because the field below keeps only a view of it, which render still reads.
  const std::string used = human(selection.Bytes);
  const std::array<TemplateField, 6> fields = {{
      {"Edition", std::string_view(catalog.Edition)},
      {"Table", table},
      {"SumFile", sumFile},
      {"Used", std::string_view(used)},
      {"Count", static_cast<int64_t>(selection.Files.size())},
      {"Groups", &selection.Groups},
  }};
  return page->render(fields);
}

}  // namespace quillmere
