#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::file_grep {

/// Searches plain text files for "pattern", and answers in the manner of grep. Also reads "path",
/// "max_matches", "context_lines", "case_sensitive" and "file_glob".
struct FileGrep {
  static ToolResult execute(const Json& input, const ToolContext& context);
};

}  // namespace velmar_desktop::tools::file_grep
