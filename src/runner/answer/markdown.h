#pragma once

#include <string_view>
#include <vector>

#include "documents/docx_writer/generate.h"

namespace velmar_desktop::agent::runner {

/// Headings, tables and lists; every other line is a paragraph of its own. Inline Markdown stays in
/// the texts.
std::vector<tools::doc_create::DocBlock> parse_markdown_to_docblocks(std::string_view markdown);

}  // namespace velmar_desktop::agent::runner
