#pragma once

/// The text of a page, without what surrounds it.

#include <string>

#include "docproc/html/document.h"

namespace velmar_desktop::tools::web_extract {

/// The main text with light Markdown structure, and without tables.
std::string extract_article_text(const docproc::html::Document& page);

/// All that can be read in an element, trimmed: "br" breaks the line, and scripts and styles are
/// left out.
std::string readable_text(docproc::html::Node element);

}  // namespace velmar_desktop::tools::web_extract
