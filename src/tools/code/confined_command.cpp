#include "tools/code/confined_command.h"

#include <mutex>
#include <set>

#include "base/text.h"
#include "sandbox/mount_table.h"
#include "tools/code/script.h"
#include "tools/code/staging.h"
#include "workspace/command_changes.h"

namespace velmar_desktop::tools {
namespace {

constexpr const char* NOT_BACKED_UP =
    "Note: this system does not let commands write through a layer of their own, so the changes "
    "that they make to files are not backed up.";
constexpr const char* NOT_BACKED_UP_HERE =
    "Note: other file systems are mounted within this folder, so commands cannot write it through "
    "a layer of their own, and the changes that they make to files are not backed up.";

/// True the first time that a session asks.
bool first_in_session(const ToolContext& context) {
  static std::mutex lock;
  static std::set<std::string> told;
  const std::scoped_lock held(lock);
  return told.insert(context.session_id.value_or("")).second;
}

workspace::CommitSettings commit_settings(const ToolContext& context, std::string_view reason,
                                          std::string_view runner, workspace::ChangeStamp started) {
  return {
      .history = context.file_history,
      .reason = reason,
      .conversation_id = context.conversation_id,
      .started = started,
      .runner = runner,
      .check = python::office_fault,
      .kept_dir = (python::sandbox_dir_of(context) / "kept").lexically_relative(context.workspace),
      .layer_may_be_held = sandbox::network_allowed()};
}

}  // namespace

Result<ConfinedRun> run_with_backups(const std::string& command_line, const ToolContext& context,
                                     std::string_view reason, std::string_view runner) {
  const auto& containment = sandbox::containment();
  const bool system_layers = containment && containment->overlay;
  const bool layered = system_layers && sandbox::overlay_can_cover(context.workspace);
  std::optional<sandbox::WorkspaceLayer> layer;
  if (layered && !context.read_only && base::is_dir(context.workspace))
    layer.emplace(TRY(sandbox::WorkspaceLayer::create()));
  const auto started = layer ? workspace::change_stamp_now(context.workspace) : 0;

  ConfinedRun run{TRY(sandbox::run_sandboxed(command_line, context.workspace, context.read_only,
                                             context.cancel_token, layer ? &*layer : nullptr))};
  if (context.cancel_token.stop_requested()) return std::unexpected(CANCELLED);
  if (layer) {
    auto outcome = workspace::commit_changes(layer->upper(), context.workspace,
                                             commit_settings(context, reason, runner, started));
    run.backed_up = std::move(outcome.backed_up);
    run.failures = std::move(outcome.failures);
  } else if (!layered && !context.read_only && context.file_history.enabled &&
             first_in_session(context)) {
    // Also where the sandbox could not say what it can do: its command then writes directly.
    run.notice = system_layers ? NOT_BACKED_UP_HERE : NOT_BACKED_UP;
  }
  return run;
}

std::string ConfinedRun::notes() const {
  std::string text;
  for (const auto& failure : failures) text += '\n' + failure;
  if (notice) text += '\n' + *notice;
  return text;
}

}  // namespace velmar_desktop::tools
