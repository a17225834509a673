#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::workspace_search {

bool looks_like_regex(std::string_view text);

/// Searches the lines of text files, where several words mean any of them, and then the lines of
/// documents, where they mean the phrase. `input` is that of the tool.
ToolResult route_to_grep(const Json& input, const ToolContext& context);

}  // namespace velmar_desktop::tools::workspace_search
