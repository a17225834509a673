#pragma once

#include "runner/run.h"
#include "runner/turn/tool_turn.h"

namespace velmar_desktop::agent::runner {

/// Runs the calls one by one. Each gets its block of results, also when a stop keeps it from
/// running.
void dispatch_tools(Run& run, ToolTurn& turn);

}  // namespace velmar_desktop::agent::runner
