#pragma once

#include "tools/registry.h"

namespace velmar_desktop::agent::runner {

/// The registry of all tools. Tools hold no state, so every loop shares it.
const tools::ToolRegistry& tool_registry();

}  // namespace velmar_desktop::agent::runner
