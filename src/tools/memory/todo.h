#pragma once

#include "tools/tool.h"

namespace velmar_desktop::tools::todo {

/// Checks the model's plan, records a new one, and answers with its progress.
class TodoUpdate : public Tool {
 public:
  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;
};

/// The first entry whose status is "in_progress"; JSON null when there is none.
Json step_in_progress(std::span<const Json> todos);

}  // namespace velmar_desktop::tools::todo
