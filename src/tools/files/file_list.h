#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::file_list {

/// Shows two levels of a folder as a tree or a list, or surveys files in detail.
class FileList : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::file_list
