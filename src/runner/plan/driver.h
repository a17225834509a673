#pragma once

#include "runner/run.h"
#include "tools/memory/todo_plan.h"

namespace velmar_desktop::agent::runner {

struct PlanRun {
  /// What the steps that finished spent, also when the plan was stopped.
  double credits = 0;
  bool stopped = false;
};

/// Runs the plan in batches of the steps that are ready, until none is or Stop, and records each
/// outcome in it. When it returns, no step is left running.
PlanRun execute_todo_plan(const Run& run, tools::todo::TodoPlan& plan);

}  // namespace velmar_desktop::agent::runner
