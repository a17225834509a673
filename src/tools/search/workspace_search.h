#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::workspace_search {

/// Chooses between searching by text, by keyword and by meaning.
class WorkspaceSearch : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::workspace_search
