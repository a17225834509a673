#pragma once

#include "runner/run.h"
#include "runner/turn/tool_turn.h"

namespace velmar_desktop::agent::runner {

/// Runs the calls, searches and research together and the others one by one, and waits for the
/// sub-agents that they start. Each gets its block of results, unless a plan takes the run over or
/// the user stops a batch.
void dispatch_tools(Run& run, ToolTurn& turn);

}  // namespace velmar_desktop::agent::runner
