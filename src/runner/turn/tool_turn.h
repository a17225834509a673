#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/messages.h"
#include "agent/stream_result.h"

namespace velmar_desktop::agent::runner {

/// The tool calls of one reply, and what becomes of them.
struct ToolTurn {
  const std::vector<types::ToolUseBlock>& calls;
  /// One block for each call that is answered, in their order; then the run's own notes.
  Blocks results;
  /// The run ends with this error once the turn is closed.
  std::optional<std::string> abort_reason;
};

}  // namespace velmar_desktop::agent::runner
