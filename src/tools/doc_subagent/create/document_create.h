#pragma once

#include "tools/doc_subagent/operation.h"
#include "tools/tool.h"

namespace velmar_desktop::tools::document_create {

/// Has a new workbook or Word document built by scripts that the model writes. It never replaces a
/// file.
class DocumentCreate : public Tool {
 public:
  explicit DocumentCreate(doc_subagent::ScriptLimits limits = {}) : limits_(limits) {}

  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;

 private:
  doc_subagent::ScriptLimits limits_;
};

}  // namespace velmar_desktop::tools::document_create
