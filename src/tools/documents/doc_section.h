#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_section {

/// One part of the document at "path": "section" is a heading, a number or the name of a sheet.
struct DocSection {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::doc_section
