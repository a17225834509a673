#pragma once

/// What the model is shown of a page.

#include <string>

#include "docproc/extract/web_mapping/result.h"
#include "docproc/html/document.h"

namespace velmar_desktop::tools::web_extract {

/// The metadata, and what `mode` asks for. What lies past `budget` bytes may be missing, and is for
/// the caller to cut.
std::string format_page(const docproc::html::Document& page, std::string_view url,
                        std::string_view mode, std::size_t budget);
/// The same for a page in which no records were found.
std::string format_unstructured_page(const docproc::html::Document& page, std::string_view url,
                                     std::size_t budget);

/// For a result with at least one item.
std::string format_structured_result(
    const docproc::extract::web_mapping::WebExtractionResult& result, std::string_view url);

/// Asks the model to write a template for the page.
std::string format_llm_bootstrap_prompt(std::string_view url, std::string_view hint,
                                        std::string_view skeleton,
                                        const std::vector<std::string>& samples);

/// Cuts a longer text to `budget` bytes, at a paragraph's end if one is near, and marks the cut.
std::string truncate_text(std::string_view text, std::size_t budget);

}  // namespace velmar_desktop::tools::web_extract
