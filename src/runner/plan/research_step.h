#pragma once

#include "runner/plan/step.h"

namespace velmar_desktop::agent::runner {

/// Searches for `queries`, or for generated ones when there are none, and leaves a note.
StepResult execute_research_step(const StepRun& job, std::vector<std::string> queries);

Result<std::vector<std::string>> generate_search_queries(const backend::Client& client,
                                                         std::string_view task,
                                                         std::stop_token stop);

/// The queries in a model's answer: a JSON array of strings, or one on each line.
Result<std::vector<std::string>> read_queries(std::string_view text);

}  // namespace velmar_desktop::agent::runner
