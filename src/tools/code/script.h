#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/code/staging.h"

namespace velmar_desktop::tools::python {

/// The model's script, ready to run.
struct Script {
  /// As the model knows it.
  fs::path path;
  /// Canonical. The user's own file is never rewritten, so this may be a copy of it.
  fs::path runnable;
  std::string text;
  /// Where the modules beside the user's file are, when a copy runs.
  std::optional<fs::path> module_dir;
  fs::path sandbox_dir;
  std::vector<StagingPair> pairs;
};

/// The folder for a session's copies. All calls of the session share it, and the inline script.
fs::path sandbox_dir_of(const ToolContext& context);

/// Writes or finds the script of "code" or "file", and stages the files that it names.
Result<Script> prepare_script(const Json& input, const ToolContext& context);

/// Refuses a script that would save an Office file directly, or that does not compile.
Result<> check_script(const Script& script, const ToolContext& context);

}  // namespace velmar_desktop::tools::python
