#include "tools/code/shell.h"

#include "embedded/tools/shell_exec.json.h"
#include "tools/code/confined_command.h"
#include "tools/input.h"

namespace velmar_desktop::tools::shell {
namespace {

Result<ConfinedRun> run(const std::string& command, const ToolContext& context) {
  if (context.sandboxed) return run_with_backups(command, context, "shell_exec", "command");
  return ConfinedRun{sandbox::combined_output(
      TRY(sandbox::run_unsandboxed({.args = {"bash", "-c", command}}, context.cancel_token)))};
}

}  // namespace

Json Shell::definition() const {
  return load_definition(embedded::tools_shell_exec_json);
}

ToolResult Shell::execute(const Json& input, const ToolContext& context) const {
  const auto command = TRY(required_string(input, "command"));
  const auto run_of = TRY(as_executed(run(std::string(command), context)));
  const auto& ran = run_of.output;
  auto text = ran.success
                  ? ran.output
                  : fmt::format("Command exited with code {}\n{}", ran.exit_code, ran.output);
  const auto notes = run_of.notes();
  text += text.empty() ? notes.substr(std::min<std::size_t>(1, notes.size())) : notes;
  // A change that did not reach the workspace is a failure, whatever the command's own status.
  return {std::move(text), !ran.success || !run_of.failures.empty()};
}

}  // namespace velmar_desktop::tools::shell
