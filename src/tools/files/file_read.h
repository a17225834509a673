#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::file_read {

/// Reads a text file, a picture or a document, chosen by the extension.
class FileRead : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::file_read
