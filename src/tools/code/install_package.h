#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::install_package {

/// Installs a Python or a system package, once the user has agreed.
class InstallPackage : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::install_package
