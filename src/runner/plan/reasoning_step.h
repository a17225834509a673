#pragma once

#include "runner/plan/step.h"

namespace velmar_desktop::agent::runner {

/// A short conversation of the step's own, with the tools that it needs. The result is the model's
/// text with an echo of each successful call.
StepResult execute_reasoning_step(const StepRun& job);

}  // namespace velmar_desktop::agent::runner
