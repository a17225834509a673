#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_search {

/// Finds the phrase "query", in any case, in the document at "path".
struct DocSearch {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::doc_search
