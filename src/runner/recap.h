#pragma once

#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// Leaves what later runs will know of one that succeeded: its entry in the session log at once,
/// and, from tasks of their own, its turn summary and its recap in the workspace's memory.
void remember_run(const Run& run);

}  // namespace velmar_desktop::agent::runner
