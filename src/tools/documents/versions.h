#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::doc_diff {

/// The headings, paragraphs and table cells that differ between "path_old" and "path_new".
ToolResult compare_versions(const Json& input, const ToolContext& context);

}  // namespace velmar_desktop::tools::doc_diff
