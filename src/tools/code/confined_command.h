#pragma once

/// A command line of the agent, run confined, whose changes to the workspace reach it only after a
/// backup of what they replace.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/sandbox.h"
#include "tools/tool.h"

namespace velmar_desktop::tools {

struct ConfinedRun {
  sandbox::SandboxOutput output;
  /// Canonical: the files that went to the history on the way.
  std::vector<fs::path> backed_up;
  /// A line for each change that did not reach the workspace.
  std::vector<std::string> failures;
  /// What the checks found in the Office files that it wrote, a line each, which were written all
  /// the same.
  std::vector<std::pair<std::string, std::string>> findings;
  /// Once in a session where the system lets no change be held back: the line that says so.
  std::optional<std::string> notice;

  /// The lines above, each after a line feed.
  std::string notes() const;
};

/// Runs `command_line` as `run_sandboxed` does. Where the system allows it, the command writes
/// into a layer of its own, and what it changed is committed when it has ended: each old file is
/// backed up with `reason`, an Office file is checked, and a file that the user changed meanwhile
/// is kept. A command that is stopped or too slow changes nothing, and its error ends with a line
/// that names what it had changed and where the versions that it wrote wait. Where it writes the
/// workspace directly instead, with `on_request` its Python prelude may ask the core for backups
/// (`BackupRequests`), which `REQUESTS_VARIABLE` tells it how.
Result<ConfinedRun> run_with_backups(const std::string& command_line, const ToolContext& context,
                                     std::string_view reason, std::string_view runner,
                                     bool on_request = false);

/// The variable that names the descriptor on which a script asks for its backups.
inline constexpr const char* REQUESTS_VARIABLE = "VELMAR_FILE_HISTORY_REQUESTS";

/// Whether a script that runs in `context` and writes the workspace directly asks for backups.
bool asks_for_backups(const ToolContext& context);

/// `ran`, a failure told as one to execute, but for one that says that the command could not be
/// confined and did not run, which the call answers as it stands.
template <typename T>
Result<T> as_executed(Result<T> ran) {
  if (!ran && sandbox::is_not_run(ran.error())) return ran;
  return with_context(std::move(ran), "Failed to execute");
}

}  // namespace velmar_desktop::tools
