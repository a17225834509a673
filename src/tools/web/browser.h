#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::browser {

/// Drives the browser panel beside the chat.
class Browser : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::browser
