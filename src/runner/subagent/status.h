#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::subagent {

/// Reads a sub-agent's record, after a short wait when it is still running.
class CheckSubagent : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

/// How often a waiter looks at a run's record.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{500};

std::string_view name_of(state::SubagentStatus status);

}  // namespace velmar_desktop::tools::subagent
