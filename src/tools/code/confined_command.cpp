#include "tools/code/confined_command.h"

#include <mutex>
#include <ranges>
#include <set>

#include "base/text.h"
#include "sandbox/mount_table.h"
#include "tools/code/backup_requests.h"
#include "tools/code/script.h"
#include "tools/code/staging.h"
#include "workspace/command_changes.h"
#include "workspace/root.h"

namespace velmar_desktop::tools {
namespace {

constexpr const char* BACKED_UP_AS_MADE =
    "Note: this system does not let commands write through a layer of their own, so their changes "
    "reach files as they make them, each file backed up before its first change, and a command "
    "that is stopped keeps what it had changed.";
constexpr const char* BACKED_UP_AS_MADE_HERE =
    "Note: other file systems are mounted within this folder, so commands cannot write it through "
    "a layer of their own: their changes reach files as they make them, each file backed up before "
    "its first change, and a command that is stopped keeps what it had changed.";

/// Of a stopped command's changes, the answer names so many.
constexpr std::size_t NAMED_CHANGES = 10;
/// The findings of the checks go into the answer up to so many bytes.
constexpr std::size_t FINDINGS_BYTES = 4000;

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
      .check = [](const fs::path& file) { return python::office_fault(file); },
      .kept_dir = (python::sandbox_dir_of(context) / "kept").lexically_relative(context.workspace),
      .layer_may_be_held = sandbox::network_allowed()};
}

std::string named(const std::vector<std::string>& paths) {
  auto text = base::join(paths | std::views::take(NAMED_CHANGES), ", ");
  if (paths.size() > NAMED_CHANGES)
    text += fmt::format(" and {} more", paths.size() - NAMED_CHANGES);
  return text;
}

/// The line that tells what a command that was stopped or too slow had changed.
std::string left_line(const workspace::LeftChanges& left, std::string_view runner) {
  std::vector<std::string> parts;
  if (!left.written.empty()) parts.push_back("written " + named(left.written));
  if (!left.removed.empty()) parts.push_back("removed " + named(left.removed));
  auto line = fmt::format("None of the {}'s changes were saved: it had {}", runner,
                          base::join(parts, " and "));
  if (!left.kept_dir.empty())
    line += fmt::format("; the versions that it wrote wait in {}/", base::path_text(left.kept_dir));
  return line + '.';
}

/// The line that tells what a command that was stopped or too slow had changed where it wrote the
/// workspace directly: those changes stay.
std::string kept_line(const std::vector<std::string>& changed, bool more_changed, bool backed_up,
                      std::string_view runner) {
  auto line = fmt::format("The {}'s changes up to then stay", runner);
  if (backed_up) line += ", each file backed up before its first change";
  if (!changed.empty()) line += "; of the files that were there, it had changed " + named(changed);
  if (more_changed) line += ", and more files besides";
  return line + '.';
}

/// What the check finds in the Office files that a command changed or made where the sandbox made
/// its changes in place, as a commit tells them: each file opened beneath the workspace, through
/// no link, and checked by that handle, whatever a command does to its name meanwhile.
std::vector<std::pair<std::string, std::string>> findings_in_place(
    const fs::path& workspace, const std::vector<std::string>& files) {
  std::vector<std::pair<std::string, std::string>> findings;
  const auto root = WorkspaceRoot::open(workspace);
  if (!root) return findings;
  for (const auto& name : files) {
    const auto file = root->open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!file) continue;
    const auto info = base::file_info(*file);
    if (!info || !info->is_file()) continue;
    const fs::path opened = fmt::format("/proc/self/fd/{}", file->descriptor());
    if (const auto found = python::office_fault(opened, name))
      findings.emplace_back(name, base::trim(*found));
  }
  return findings;
}

}  // namespace

bool asks_for_backups(const ToolContext& context) {
  return context.file_history.enabled && !context.read_only && base::is_dir(context.workspace);
}

Result<ConfinedRun> run_with_backups(const std::string& command_line, const ToolContext& context,
                                     std::string_view reason, std::string_view runner,
                                     bool on_request) {
  // Where the sandbox could not tell what it can do, the command is given a layer all the same: it
  // then runs over it, or is refused, and never writes the workspace without backups for that.
  const auto containment = sandbox::containment();
  const bool system_layers = !containment || containment->overlay;
  const bool layered = system_layers && sandbox::overlay_can_cover(context.workspace);
  std::optional<sandbox::WorkspaceLayer> layer;
  if (layered && !context.read_only && base::is_dir(context.workspace))
    layer.emplace(TRY(sandbox::WorkspaceLayer::create()));
  const auto started = layer ? workspace::change_stamp_now(context.workspace) : 0;
  // Where the layer holds its changes, their backups are made as they are committed; otherwise as
  // the sandbox makes them, on requests that a script may send too.
  std::optional<BackupRequests> requests;
  if (!layer && asks_for_backups(context))
    requests.emplace(TRY(BackupRequests::open(context, reason)));
  std::optional<sandbox::PassedFile> passed;
  if (requests) passed.emplace(requests->script_end(), on_request ? REQUESTS_VARIABLE : "");

  auto ran = sandbox::run_sandboxed(command_line, context.workspace, context.read_only,
                                    context.cancel_token, layer ? &*layer : nullptr,
                                    passed ? &*passed : nullptr);
  const auto refused = requests ? requests->refusals() : std::vector<std::string>();
  const auto changed = requests ? requests->changed() : std::vector<std::string>();
  auto written = changed;
  for (const auto& name : requests ? requests->made() : std::vector<std::string>())
    if (std::ranges::find(written, name) == written.end()) written.push_back(name);
  const auto left_out = requests ? requests->left_out() : BackupRequests::LeftOut();
  auto refused_lines = refused;
  if (left_out.refusals)
    refused_lines.push_back(fmt::format(
        "More files could not be saved; only the first {} are named.", BackupRequests::KEPT_NAMES));
  const bool backed_up = requests.has_value();
  requests.reset();
  if (!ran || context.cancel_token.stop_requested()) {
    auto error = ran ? std::string(CANCELLED) : std::move(ran.error());
    if (!layer) {
      // Stopped or too slow, it ran, and what it changed meanwhile is there.
      const bool stopped = error == CANCELLED || error.starts_with(sandbox::TIMED_OUT);
      if (error != CANCELLED)
        for (const auto& refusal : refused_lines) error += '\n' + refusal;
      if (stopped && !context.read_only)
        error += '\n' + kept_line(changed, left_out.changed, backed_up, runner);
      return std::unexpected(std::move(error));
    }
    // Nothing is committed, but what it wrote is kept where the user and the model can take it.
    const auto left = workspace::keep_left_changes(
        layer->upper(), context.workspace, commit_settings(context, reason, runner, started));
    if (!left.empty()) error += '\n' + left_line(left, runner);
    return std::unexpected(std::move(error));
  }
  ConfinedRun run{std::move(*ran)};
  // The program whose change was refused was told only the system's error.
  run.failures = refused_lines;
  if (layer) {
    auto outcome = workspace::commit_changes(layer->upper(), context.workspace,
                                             commit_settings(context, reason, runner, started));
    run.backed_up = std::move(outcome.backed_up);
    run.failures = std::move(outcome.failures);
    run.findings = std::move(outcome.findings);
  } else {
    run.findings = findings_in_place(context.workspace, written);
    if (left_out.made)
      run.failures.push_back(
          fmt::format("Only the first {} files that the {} made were checked; more were left out.",
                      BackupRequests::KEPT_NAMES, runner));
    if (!layered && !context.read_only && context.file_history.enabled &&
        first_in_session(context)) {
      // The sandbox makes the command's changes after their backups.
      run.notice = system_layers ? BACKED_UP_AS_MADE_HERE : BACKED_UP_AS_MADE;
    }
  }
  return run;
}

std::string ConfinedRun::notes() const {
  std::string text;
  std::string found;
  for (const auto& [path, finding] : findings) found += fmt::format("\n{}: {}", path, finding);
  text += base::shorten(found, FINDINGS_BYTES);
  for (const auto& failure : failures) text += '\n' + failure;
  if (notice) text += '\n' + *notice;
  return text;
}

}  // namespace velmar_desktop::tools
