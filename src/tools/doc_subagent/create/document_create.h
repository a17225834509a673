#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::document_create {

/// Has a new workbook or Word document built by scripts that the model writes. It never replaces a
/// file.
class DocumentCreate : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::document_create
