#pragma once

/// Applying a web template to a page. A selector or a pattern that does not parse is no error: it
/// finds nothing. A result is valid when it has an item and meets the template's validation.

#include "docproc/extract/web_mapping/result.h"
#include "docproc/html/document.h"

namespace docproc::extract::web_mapping {

/// One item for each match of the container selector that yields a field. The field selectors see
/// that element and what is in it, and nothing else.
WebExtractionResult apply_listing_template(const html::Document& page,
                                           const StructuredWebTemplate& web_template,
                                           std::string_view page_url);

/// At most one item, from the whole page.
WebExtractionResult apply_detail_template(const html::Document& page,
                                          const StructuredWebTemplate& web_template,
                                          std::string_view page_url);

}  // namespace docproc::extract::web_mapping
