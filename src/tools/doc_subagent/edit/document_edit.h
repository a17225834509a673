#pragma once

#include "tools/doc_subagent/operation.h"
#include "tools/tool.h"

namespace velmar_desktop::tools::document_edit {

/// Has a workbook or a Word document changed by a script that the model writes. The user's file is
/// replaced only by a result that has passed the checks.
class DocumentEdit : public Tool {
 public:
  explicit DocumentEdit(doc_subagent::ScriptLimits limits = {}) : limits_(limits) {}

  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;

 private:
  doc_subagent::ScriptLimits limits_;
};

}  // namespace velmar_desktop::tools::document_edit
