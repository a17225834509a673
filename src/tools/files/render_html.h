#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::render_html {

/// Hands a block of HTML to the chat, which shows it in a sandboxed frame.
class RenderHtml : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::render_html
