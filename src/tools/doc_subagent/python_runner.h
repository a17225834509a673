#pragma once

/// Runs the model's script on an operation's working copy, inside the wrapper that opens and saves
/// it. The script is confined: it can read the workspace, but none of its files can be changed.

#include "tools/doc_subagent/operation.h"

namespace velmar_desktop::tools::doc_subagent {

inline constexpr std::string_view EXECUTION_FAILED = "Python execution failed:";

struct PythonExecResult {
  /// What went wrong in a run without `success`, for the model.
  std::string feedback() const;

  /// Or what the runner says of a syntax error or of the time limit.
  std::string standard_error;
  /// What the script and the save raised. The file is saved with all that was done until then.
  std::vector<std::string> non_fatal_errors;
  /// The program ended well, and its save did not fail.
  bool success = false;
};

/// Fails when the script cannot be started, is stopped, or leaves a link that leads out of the
/// workspace in the file's place. No process outlives the call.
Result<PythonExecResult> run_python_in_sandbox(const Operation& operation, std::string_view script,
                                               ScriptMode mode);

/// The failure of an attempt whose script did not do its work.
std::unexpected<std::string> execution_failure(std::string_view feedback);
/// The addition to a summary for what scripts raised half-way; empty for nothing.
std::string stopped_early_note(const std::vector<std::string>& errors);

}  // namespace velmar_desktop::tools::doc_subagent
