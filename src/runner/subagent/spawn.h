#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::subagent {

/// Starts a sub-agent in the background, or runs a research worker within the call.
class SpawnSubagent : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

/// Only the main agent may start sub-agents or ask after them.
Result<> refuse_subagents(const ToolContext& context);

}  // namespace velmar_desktop::tools::subagent
