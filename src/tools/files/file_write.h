#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::file_write {

/// Creates a text file or replaces it whole, after a backup.
class FileWrite : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::file_write
