#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::file_delete {

/// Deletes the one file or link that is named, after a backup.
class FileDelete : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::file_delete
