#pragma once

/// Shrinking old tool traffic in place. No message or block is removed, and what is already
/// shortened stays as it is.

#include <span>

#include "base/files.h"
#include "base/json_fwd.h"

namespace velmar_desktop::agent::session {

void compact_tool_inputs(std::span<Json> messages, const fs::path& workspace);
void truncate_tool_results(std::span<Json> messages);

}  // namespace velmar_desktop::agent::session
