/*
 * Runs a file tool on JSON text in a temporary workspace and returns its answer as one string, so
 * tests compare successes and failures alike.
 */
#pragma once

#include "support/matchers.h"
#include "support/temp_workspace.h"
#include "tools/tool.h"

namespace velmar_desktop::tools {

class FileTools : public testing::Test {
 protected:
  /// The answer's text, after "error: " for a failure.
  template <class T>
  std::string call(std::string_view input) {
    const auto result = T().execute(support::json(input), context);
    return (result.is_error ? "error: " : "") + result.content;
  }

  support::TempWorkspace ws;
  // Has to follow ws, whose root it reads while being initialized.
  ToolContext context{.workspace = ws.root()};
};

}  // namespace velmar_desktop::tools
