#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::shell {

/// Runs one command line with bash.
class Shell : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::shell
