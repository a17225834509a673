#pragma once

/// A page as records, by a template that is kept for later pages of the same site and shape.

#include "base/json_fwd.h"
#include "base/url.h"
#include "docproc/extract/web_mapping/web_template.h"
#include "docproc/html/document.h"

namespace velmar_desktop::tools::web_extract {

struct StructuredRequest {
  const docproc::html::Document& page;
  const base::Url& url;
  std::string_view url_text;
  docproc::extract::web_mapping::Hint hint;
  /// The model's own template; of any shape.
  const Json& template_override;
  std::size_t budget;
};

/// Takes the first that yields records: the model's template, the stored one, the page's JSON-LD,
/// a detected listing, a detected detail page. Failing all, it asks the model for a template, or
/// without a hint gives the page's text.
std::string execute_structured(const StructuredRequest& request);

/// Whether a template was stored for such pages without a hint.
bool has_stored_template(const base::Url& url);

/// The path with "_id" for what looks like an id: "catalog/_id".
std::string derive_url_pattern(const base::Url& url);

}  // namespace velmar_desktop::tools::web_extract
