#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_smart_read {

/// What "query" needs of the document at "path": all of a small one, and of a large one the parts
/// that match, or its outline when none does.
struct DocSmartRead {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::doc_smart_read
