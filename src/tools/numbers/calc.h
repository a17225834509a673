#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::calc {

/// Exact arithmetic for the model.
class Calc : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::calc
