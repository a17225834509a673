#pragma once

#include "runner/run.h"
#include "runner/turn/tool_turn.h"

namespace velmar_desktop::agent::runner {

/// Reminds a model that is silent or slow, stops one that is stuck, and decides whether a cheaper
/// one will do for the next turn.
void steer_next_turn(Run& run, ToolTurn& turn);

/// Stores the turn's results, shrinks older ones, and takes in what the user typed meanwhile.
void close_tool_turn(Run& run, ToolTurn& turn);

/// Whether the results are so few and small that the light tier can go on from them.
bool should_downgrade_next_turn(const ToolTurn& turn);

}  // namespace velmar_desktop::agent::runner
