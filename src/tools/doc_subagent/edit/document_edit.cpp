/*
 * Carries a document edit from the request to the replaced file. execute checks the input, takes a
 * snapshot and the whole content of the user's file, and lays out a working copy. carry_out lets
 * the edit loop change that copy, and write_back then puts it in the place of the user's file. The
 * original bytes are shared by all stages: later attempts restart from them, write_back compares
 * the file with them, and the audit record holds their hash.
 */
#include "tools/doc_subagent/edit/document_edit.h"

#include <unistd.h>

#include "base/hash.h"
#include "base/text.h"
#include "embedded/tools/document_edit.json.h"
#include "tools/doc_subagent/edit/edit_loop.h"
#include "tools/doc_subagent/report.h"
#include "tools/input.h"
#include "workspace/file_history.h"
#include "workspace/layout.h"
#include "workspace/paths.h"
#include "workspace/read_only.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::document_edit {
namespace {

using namespace doc_subagent;

// The text is kept unchecked, and a missing scope becomes "full". EditScope::name later maps
// unknown texts to "full" as well.
EditScope scope_of(const Json& input) {
  return {base::string_or(input, "scope", "full"),
          std::optional<std::string>(base::get_string(input, "scope_target"))};
}

Result<> check_revisions(const Snapshot& file, const Json& input) {
  const auto* document = file.document();
  // Workbooks pass here, because they have no document().
  if (document == nullptr || !document->has_revisions()) return {};
  // A missing flag counts as a refusal, so the caller has to ask for changes to a file with
  // pending revisions.
  if (base::get_bool(input, "allow_revision_changes").value_or(false)) return {};
  return fail(
      "File has {} pending tracked changes from {}. Set allow_revision_changes=true to proceed, or "
      "accept/reject changes first.",
      document->revision_count, base::join(document->revision_authors, ", "));
}

Result<> make_copies(const Operation& operation, std::string_view original) {
  const auto& root = operation.context.workspace;
  // The operation's id in front keeps the copies of several edits of the same file apart.
  const auto name = fmt::format("{}_{}", operation.short_id(), operation.file.filename().native());
  workspace::write_state_file(root, workspace::tmp_dir(root) / "snapshots" / name, original);
  TRY(operation.create_folder());
  return with_context(operation.write(original), "Failed to copy file to sandbox");
}

std::string reference_note(const Operation& operation, const Json& input) {
  const auto path = base::get_string(input, "reference_file");
  if (!path) return "";
  const auto reference = validate_path(*path, operation.context.workspace);
  // A reference that fails validation is left out without an error, and the edit goes on without
  // it.
  if (!reference) return "";
  return fmt::format("\nReference file available at: {}\nUse it to inform your edits.",
                     base::path_text(operation.copy_reference(reference->path)));
}

// Names the working copy and not the user's file, so the script is pointed at the copy. The scope
// decides how much of the content is shown.
std::string user_message(const Operation& operation, const Json& input, const Snapshot& before) {
  const auto scope = scope_of(input);
  auto message =
      fmt::format("Edit the file at: {}\n\nTask: {}\n\nScope: {} {}\n\nCurrent file content:\n{}\n",
                  base::path_text(operation.file), base::string_or(input, "task"), scope.text,
                  scope.target ? "(" + *scope.target + ")" : "",
                  before.describe(scope.focus(operation.format)));
  if (const auto constraints = base::get_string(input, "constraints"))
    message += fmt::format("\nConstraints: {}\n", *constraints);
  return message + reference_note(operation, input);
}

/// Replaces the user's file by the working copy, and notes its backup and its hash in `record`.
Result<> write_back(const Edit& edit, const fs::path& target, audit::DocumentAuditRecord& record) {
  const auto& context = edit.operation.context;
  // The edited bytes are read in full before the user's file is touched, so a failure here leaves
  // it as it was.
  const auto edited = TRY(edit.operation.read());
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  const auto slot = TRY(root.slot(target, false));
  // The attempts can take minutes, in which the user may have saved the file, or a command made it
  // any size: a byte more than the original is enough to tell.
  if (TRY(slot.read(edit.original.size() + 1)) != edit.original)
    return fail("The file changed while it was being edited. Try again.");
  // Looks the name up in the folder that is already open, and does not follow a link in the last
  // place. A file that is marked read-only is refused before a backup is made.
  if (::faccessat(slot.folder.descriptor(), slot.name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(base::os_error(errno));
  TRY(slot.check_owner_may_write("Error writing file"));

  auto source = TRY(slot.open_existing(O_RDONLY));
  const auto backup = file_history::backup_open_file(std::move(source), slot.path,
                                                     context.workspace, context.file_history,
                                                     "document_edit", context.conversation_id);
  // Without a backup the file is not replaced.
  if (!backup) return std::unexpected(file_history::not_changed(slot.path, backup.error()));
  // A backup can succeed without giving a path; the record then has none.
  if (*backup) record.file_history_backup_path = base::path_text(**backup);
  // The last point at which a cancellation still leaves the user's file unchanged.
  TRY(edit.operation.check_not_cancelled());
  TRY(slot.write(edited));
  // Set after the write has succeeded, and taken from the very bytes that were written.
  record.post_snapshot_hash = base::to_hex(base::sha256(edited));
  return {};
}

// Runs the edit loop and settles what follows from it: audit record, write-back and answer. The
// target's note, if there is one, heads the answer both on success and when the attempts fail.
ToolResult carry_out(const Edit& edit, const ResolvedPath& target, const Json& input) {
  const auto& operation = edit.operation;
  const auto task = base::string_or(input, "task");
  const auto note = target.note ? *target.note + "\n" : "";

  const auto result = execute_with_escalation(edit);
  // Built before the result is tested, because failed edits are closed with a record too.
  auto record = audit_record(operation, ScriptMode::Edit, target.path, task, result);
  record.scope = edit.scope.text;
  record.scope_target = edit.scope.target;
  record.pre_snapshot_hash = base::to_hex(base::sha256(edit.original));
  if (!result) {
    close_as_failed(operation, record);
    return fail("{}Document edit failed: {}", note, result.error());
  }

  announce_success(operation, "Edit", result->message);
  TRY(with_context(write_back(edit, target.path, record),
                   "Edit succeeded in sandbox but failed to write back"));
  // The working copy goes only after its content has reached the user's file; a failed write-back
  // returns before this.
  operation.remove();
  audit::write_audit_record(operation.context.workspace, record);
  return ToolResult::success(
      fmt::format("{}Document edited successfully: {}\nScope: {} {}\nModel: {}\nChanges: {}{}",
                  note, shown_path(target.path, operation.context.workspace), edit.scope.text,
                  edit.scope.target.value_or(""), model_note(*result), result->message,
                  answer_ending(operation, input, target.path, "Edited: " + task)));
}

}  // namespace

Json DocumentEdit::definition() const {
  return load_definition(embedded::tools_document_edit_json);
}

ToolResult DocumentEdit::execute(const Json& input, const ToolContext& context) const {
  const auto path = TRY(required_string(input, "file_path"));
  // Only its presence is tested here. user_message and carry_out read it from the input again.
  TRY(required_string(input, "task"));
  const auto target = TRY(validate_path(path, context.workspace));
  if (context.read_only) TRY(check_read_only_write(target.path, context.workspace));
  const auto format = TRY(format_of(target.path, "document_edit"));

  const Operation operation(context, format, target.path, limits_);
  const auto scope = scope_of(input);
  LOG.info("[document_edit] Starting: file={}, scope={}, scope_target={}, op_id={}", path,
           scope.text, base::dump(base::or_null(scope.target)), operation.short_id());
  const auto before = TRY(with_context(Snapshot::take(target.path, format, context.workspace),
                                       "Failed to snapshot file"));
  // Refuses before a working copy is made or a model is asked.
  TRY(check_revisions(before, input));
  LOG.info("[document_edit] Pre-snapshot captured: format={}", name_of(format));

  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  // Held whole beside its working copy, so no larger than that may be; its size first, so that a
  // huge one is not read up to the bound.
  const auto too_large = [&] {
    // The shift turns bytes into whole megabytes: 52428800 becomes 50.
    return fail("Failed to copy file to sandbox: larger than {} MB", limits_.max_file_bytes >> 20);
  };
  if (const auto info = base::file_info(target.path); info && info->size > limits_.max_file_bytes)
    return too_large();
  // The extra byte reveals a file that grew after its size was looked up, or whose size could not
  // be had. With a limit of 100, a result of 101 bytes means too large.
  const auto original = TRY(with_context(root.read(target.path, limits_.max_file_bytes + 1),
                                         "Failed to copy file to sandbox"));
  if (original.size() > limits_.max_file_bytes) return too_large();
  TRY(make_copies(operation, original));
  // Any hint other than the light tier, or none, gives the medium one.
  const auto tier = base::get_string(input, "tier_hint") == LIGHT_TIER ? LIGHT_TIER : MEDIUM_TIER;
  // The Edit refers to `operation`, `original` and `before` without owning them, so these locals
  // must outlive the call.
  return carry_out(
      {operation, original, before, scope, user_message(operation, input, before), tier}, target,
      input);
}

}  // namespace velmar_desktop::tools::document_edit
