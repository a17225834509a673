#pragma once

#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// Runs the intercepted plan, answers the user from whatever it reached, and leaves its records.
void hand_off_plan(Run& run);

}  // namespace velmar_desktop::agent::runner
