#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::file_search {

/// Searches the text of files and documents line by line, and keeps the extracted texts.
class FileSearch : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::file_search
