#pragma once

#include "runner/plan/research_worker.h"
#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// Runs the web searches of a reply together, and then its research workers, where there are two
/// or more. Fails when the user stops the run meanwhile.
Result<PrecomputedResults> run_parallel_batches(Run& run,
                                                std::span<const types::ToolUseBlock> calls);

}  // namespace velmar_desktop::agent::runner
