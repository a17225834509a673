#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_read {

/// Hands the reading of the document at "path" to the smart reader for a "query", to the section
/// reader for "sections", and otherwise to the reader of its format.
struct DocRead {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::doc_read
