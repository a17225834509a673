#pragma once

#include "runner/run.h"

namespace velmar_desktop::agent::runner {

struct RunOutcome {
  /// That of the last model call.
  std::optional<std::string> assistant_message_id;
  std::uint32_t turns;
  std::uint64_t total_input_tokens;
  std::uint64_t total_output_tokens;
  std::uint64_t total_tool_calls;
  std::uint64_t compaction_tokens_freed;
  std::uint32_t compactions;
  double total_credits;
};

/// What follows a turn.
enum class Next { Turn, End };

/// Sets the run up and takes turns until there is an answer. Fails with `CANCELLED` when the user
/// stops it.
Result<RunOutcome> run_agent_inner(Run& run);

}  // namespace velmar_desktop::agent::runner
