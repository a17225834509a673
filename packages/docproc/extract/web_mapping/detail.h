#pragma once

#include "docproc/extract/web_mapping/web_template.h"
#include "docproc/html/document.h"

namespace docproc::extract::web_mapping {

/// Proposes a template with a field for each labelled value of the page's definition lists and
/// two-cell table rows, when there are at least three. The hint is only recorded in it, and the
/// caller sets its domain and URL pattern.
std::optional<StructuredWebTemplate> auto_detect_detail(const html::Document& page, Hint hint);

}  // namespace docproc::extract::web_mapping
