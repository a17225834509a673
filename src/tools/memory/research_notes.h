#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::research_notes {

/// Findings by topic, and reports on where their sources agree.
struct ResearchNotes {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::research_notes
