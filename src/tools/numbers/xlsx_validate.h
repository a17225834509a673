#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::xlsx_validate {

/// Finds references far outside the data, circular references and columns of mixed types.
struct XlsxValidate {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::xlsx_validate
