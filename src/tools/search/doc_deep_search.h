#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_deep_search {

/// Finds the "limit" passages nearest in meaning to "query", in the document or the folder "file"
/// or in the whole workspace.
struct DocDeepSearch {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::doc_deep_search
