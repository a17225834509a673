/*
 * Builds extraction results and derives templates from them. The field count is taken once, when
 * the result is created, so it does not follow later changes to the items.
 */
#include "docproc/extract/web_mapping/result.h"

namespace docproc::extract::web_mapping {

WebExtractionResult WebExtractionResult::create(std::vector<Item> items, std::string template_name,
                                                PageType page_type, TemplateSource source) {
  WebExtractionResult result{.items = std::move(items),
                             .template_name = std::move(template_name),
                             .page_type = page_type,
                             .source = source};
  // Counted from the result, as the parameter `items` has been moved from by now.
  for (const auto& item : result.items) result.fields_extracted += item.size();
  return result;
}

StructuredWebTemplate WebExtractionResult::to_template(
    std::string_view domain, std::string_view url_pattern, std::string_view context_hash,
    Hint extract_hint, std::optional<std::string> container_selector,
    ItemSelectors item_selectors) const {
  // The domain "shop" and the pattern "/item" give the name "shop_/item".
  auto made = StructuredWebTemplate::create(fmt::format("{}_{}", domain, url_pattern), extract_hint,
                                            page_type, source);
  made.domain = domain;
  made.url_pattern = url_pattern;
  // Replaces the hash that create() derived from the hint, so the caller's value is the one kept.
  made.context_hash = context_hash;
  made.container_selector = std::move(container_selector);
  made.item_selectors = std::move(item_selectors);
  return made;
}

}  // namespace docproc::extract::web_mapping
