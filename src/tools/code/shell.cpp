#include "tools/code/shell.h"

#include "embedded/tools/shell_exec.json.h"
#include "sandbox/sandbox.h"
#include "tools/input.h"

namespace velmar_desktop::tools::shell {
namespace {

Result<sandbox::SandboxOutput> run(const std::string& command, const ToolContext& context) {
  if (context.sandboxed)
    return sandbox::run_sandboxed(command, context.workspace, context.read_only,
                                  context.cancel_token);
  return sandbox::combined_output(
      TRY(sandbox::run_unsandboxed({.args = {"bash", "-c", command}}, context.cancel_token)));
}

}  // namespace

Json Shell::definition() const {
  return load_definition(embedded::tools_shell_exec_json);
}

ToolResult Shell::execute(const Json& input, const ToolContext& context) const {
  const auto command = TRY(required_string(input, "command"));
  auto ran = TRY(with_context(run(std::string(command), context), "Failed to execute"));
  if (!ran.success) return fail("Command exited with code {}\n{}", ran.exit_code, ran.output);
  return ToolResult::success(std::move(ran.output));
}

}  // namespace velmar_desktop::tools::shell
