#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::batch_file_info {

/// The size, lines and kind of the files in "paths" and below "directory", as JSON.
struct BatchFileInfo {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::batch_file_info
