#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::request_context {

/// Has the backend find details in the stored conversation that compaction has hidden.
class RequestContext : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

}  // namespace velmar_desktop::tools::request_context
