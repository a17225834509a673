#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::xlsx_analyze {

/// Statistics of a column, validation of a workbook and comparison of two. It writes nothing.
class XlsxAnalyze : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::xlsx_analyze
