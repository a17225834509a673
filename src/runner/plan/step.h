#pragma once

#include "runner/run.h"
#include "runner/side_requests.h"
#include "tools/memory/todo_plan.h"

namespace velmar_desktop::agent::runner {

/// One step at work, perhaps beside others. Nothing changes the run or the plan meanwhile.
struct StepRun {
  const Run& run;
  const tools::todo::TodoPlan& plan;
  const tools::todo::TodoStep& step;
  /// What the workspace and the earlier steps have yielded.
  std::string_view context;
  /// In place of the run's, which only the run's own thread may write to.
  RunLog& log;
};

using StepResult = Result<ChargedText>;

/// Picks the step's executor, and tries it again once when it fails or yields too little.
StepResult execute_step_with_retry(const StepRun& job);

/// Whether one of `tools` names a tool of a connected service, or the service itself.
bool names_connector(const Run& run, const std::vector<std::string>& tools);

}  // namespace velmar_desktop::agent::runner
