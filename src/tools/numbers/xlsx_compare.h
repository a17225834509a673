#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::xlsx_compare {

/// The rows of a sheet that were added, removed or changed, matched by a key column.
struct XlsxCompare {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::xlsx_compare
