#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::memory_save {

/// Replaces the user's or the project's memory file.
struct MemorySave {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

/// The memory file of the scope "user" or "project".
Result<fs::path> memory_path(std::string_view scope, const fs::path& workspace);

}  // namespace velmar_desktop::tools::memory_save
