#pragma once

#include "runner/subagent/loop.h"

namespace velmar_desktop::tools::subagent {

/// Runs a sub-agent within its time limit, once more if it fails, and always records its end.
void supervise(const Assignment& assignment);

}  // namespace velmar_desktop::tools::subagent
