#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::web_search {

/// Searches the web through the backend.
class WebSearch : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::web_search
