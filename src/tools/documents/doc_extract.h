#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_extract {

/// Pulls named values out of documents without a model, and keeps the templates that find them.
class DocExtract : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::doc_extract
