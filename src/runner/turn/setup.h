#pragma once

#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// Stores the user's message and gathers all that stays fixed for the run. Fails only when the run
/// was stopped before it began, or nobody is signed in.
Result<> set_up(Run& run);

}  // namespace velmar_desktop::agent::runner
