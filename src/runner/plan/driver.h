#pragma once

#include "runner/run.h"
#include "tools/memory/todo_plan.h"

namespace velmar_desktop::agent::runner {

/// Runs the plan in batches of the steps that are ready, until none is, and records each outcome in
/// it. Gives the credits spent, or `CANCELLED`; either way no step is left running.
Result<double> execute_todo_plan(const Run& run, tools::todo::TodoPlan& plan);

}  // namespace velmar_desktop::agent::runner
