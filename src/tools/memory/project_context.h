#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::project_context {

/// The workspace's store of dotted keys, which the model is shown in every request.
struct ProjectContext {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::project_context
