#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::file_read {

/// The picture as content blocks for the model to look at. A large one is shrunk to a JPEG first.
ToolResult read_image(const fs::path& path, const ToolContext& context);

}  // namespace velmar_desktop::tools::file_read
