#pragma once

/// The data that a page states about itself in JSON-LD scripts.

#include "docproc/extract/web_mapping/result.h"
#include "docproc/html/document.h"

namespace docproc::extract::web_mapping {

/// The page's JSON-LD blocks that are valid JSON, in document order.
std::vector<Json> jsonld_blocks(const html::Document& page);

/// One flat item for each thing that the page describes; none when it describes nothing. Where some
/// items have a field that the hint names, only these are kept.
std::optional<WebExtractionResult> extract_jsonld_structured(const html::Document& page, Hint hint);

/// Nested names are joined by "." ("offers.price"), and a list of plain values becomes one text.
/// Of the names that begin with "@", only "@type" stays.
Item flatten_json_object(const Json& object, std::string_view prefix = "");

}  // namespace docproc::extract::web_mapping
