#pragma once

#include "docproc/extract/web_mapping/web_template.h"
#include "docproc/html/document.h"

namespace docproc::extract::web_mapping {

/// Finds the largest group of like siblings, and proposes a template for their title, link, image,
/// price and area and for one field of the hint. The caller sets its domain and URL pattern.
std::optional<StructuredWebTemplate> auto_detect_listing(const html::Document& page, Hint hint);

}  // namespace docproc::extract::web_mapping
