#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_edit {

/// Small, exact edits of a Word document, in place.
class DocEdit : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::doc_edit
