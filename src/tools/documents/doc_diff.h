#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_diff {

/// Compares two versions of a document, or relates several documents to each other.
class DocDiff : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::doc_diff
