#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::xlsx_stats {

/// Descriptive statistics and outliers of one column, and its regression on another.
struct XlsxStats {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::xlsx_stats
