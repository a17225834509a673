#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_structure {

/// The size, kind and outline of the document at "path", without its text.
struct DocStructure {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::doc_structure
