#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::show_file {

/// Answers the card of a file for the chat, or uploads the file.
class ShowFile : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::show_file
