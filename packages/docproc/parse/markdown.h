#pragma once

#include <string_view>

#include "docproc/model.h"

namespace docproc::parse::markdown {

/// Reads CommonMark with tables and strikethrough. Headings become nested sections, and nested
/// lists are flattened into the outermost one. Inline markup and HTML are dropped.
model::ParsedDocument parse_markdown(std::string_view text, model::DocumentSource source);

}  // namespace docproc::parse::markdown
