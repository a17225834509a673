#pragma once

#include "runner/run.h"
#include "runner/turn/tool_turn.h"

namespace velmar_desktop::agent::runner {

/// Takes a call's result through the run's rules. The window gets all of it, the model a cut text,
/// and the safety tracker has the last word. The rules go by the name as the model sent it.
void apply_policies(Run& run, ToolTurn& turn, const types::ToolUseBlock& call,
                    tools::ToolResult result);

}  // namespace velmar_desktop::agent::runner
