#pragma once

/// What a language model is shown of a page in order to write a template for it.

#include <string>
#include <string_view>
#include <vector>

#include "docproc/html/document.h"

namespace docproc::extract::web_mapping {

/// An outline of the body's upper levels, with each run of like siblings folded into one line. A
/// longer outline is cut at `limit` bytes and ends in "\n[...]".
std::string compress_html_skeleton(const html::Document& page, std::size_t limit);

/// The texts of the first `max_count` matches, each on one line and cut short, without empty ones.
std::vector<std::string> extract_sample_texts(const html::Document& page, std::string_view selector,
                                              std::size_t max_count);

}  // namespace docproc::extract::web_mapping
