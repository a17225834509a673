#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::document_edit {

/// Has a workbook or a Word document changed by a script that the model writes. The user's file is
/// replaced only by a result that has passed the checks.
class DocumentEdit : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::document_edit
