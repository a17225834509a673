#pragma once

#include "agent/messages.h"
#include "agent/stream_result.h"
#include "runner/run_log.h"
#include "tools/tool.h"

namespace velmar_desktop::agent::runner {

/// Waits for the sub-agents that `calls` started, and puts each outcome in place of its spawn reply
/// in `results`, which are in the order of the calls. Gives their number, or `CANCELLED`.
Result<std::size_t> await_subagents(const tools::ToolContext& context, RunLog& log,
                                    std::uint32_t turn, std::span<const types::ToolUseBlock> calls,
                                    Blocks& results);

}  // namespace velmar_desktop::agent::runner
