#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::python {

/// Runs a Python script, and checks the Office files that it writes before they are kept.
class Python : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::python
