#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::memory {

/// The way to all that the agent remembers: it routes each call to the store of its scope.
class Memory : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::memory
