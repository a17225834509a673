#pragma once

#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// Keeps the run's plan state from an answer of `todo_update`, and tells the window. A plan with
/// steps still to do is intercepted.
void follow_plan(Run& run, std::string_view answer);

}  // namespace velmar_desktop::agent::runner
