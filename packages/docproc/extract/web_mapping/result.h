#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "docproc/extract/web_mapping/web_template.h"

namespace docproc::extract::web_mapping {

/// A field that gave no value is absent.
using Item = std::map<std::string, Json>;

struct WebExtractionResult {
  /// A result whose `fields_extracted` counts the values of `items`, and that is not yet validated.
  static WebExtractionResult create(std::vector<Item> items, std::string template_name,
                                    PageType page_type, TemplateSource source);

  /// A template of this result's page type and source, without validation.
  StructuredWebTemplate to_template(std::string_view domain, std::string_view url_pattern,
                                    std::string_view context_hash, Hint extract_hint,
                                    std::optional<std::string> container_selector = {},
                                    ItemSelectors item_selectors = {}) const;

  std::vector<Item> items;
  std::string template_name;
  std::size_t fields_extracted = 0;
  bool validation_passed = false;
  PageType page_type = PageType::Listing;
  TemplateSource source = TemplateSource::Manual;
};

}  // namespace docproc::extract::web_mapping
