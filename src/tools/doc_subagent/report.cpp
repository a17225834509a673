/*
 * Turns the end of a document operation into what its readers need: an audit record, events for
 * the window, and text for the model's answer. On failure the record from audit_record goes to
 * close_as_failed, which also takes the window's error text from it. On success announce_success
 * sends the events, while answer_ending closes the answer with an optional warning, optional
 * content and the file card. Both of those extras open the target again, so they describe the file
 * as it stands when the answer is built.
 */
#include "tools/doc_subagent/report.h"

#include "base/date.h"
#include "documents/integrity/integrity.h"
#include "workspace/mime.h"

namespace velmar_desktop::tools::doc_subagent {
namespace {

using agent::types::AgentEvent;

std::string hardcode_warning(const fs::path& target, const fs::path& workspace) {
  if (base::lower_extension(target) != "xlsx") return "";
  // A command beside may have swapped the name for a link since the edit.
  const auto opened = open_document(target, workspace);
  if (!opened) return "";
  const auto warning = integrity::check_hardcode_ratio(opened->path);
  return warning ? fmt::format("\n\nWARNING: {}\n", *warning) : "";
}

std::string content_block(const fs::path& target, DocFormat format, const fs::path& workspace) {
  const auto snapshot = Snapshot::take(target, format, workspace);
  // When no snapshot can be taken, the heading stays and the content after it is empty.
  return fmt::format(
      "\n\n[FILE SNAPSHOT BELOW -- this is the authoritative file content. Do NOT call file_read "
      "on this file.]\n\nContent:\n{}",
      snapshot ? snapshot->describe() : "");
}

}  // namespace

audit::DocumentAuditRecord audit_record(const Operation& operation, ScriptMode mode,
                                        const fs::path& target, std::string_view task,
                                        const Result<EscalationResult>& outcome) {
  // A failed outcome holds only its error text, so the model, the attempts and the escalation take
  // fixed values: MEDIUM_TIER, MAX_ATTEMPTS and true.
  audit::DocumentAuditRecord record{
      .timestamp = base::format_rfc3339(base::wall_now()),
      .operation = fmt::format("{}{}", outcome ? "" : "failed_", name_of(mode)),
      .file_path = base::path_text(target),
      .format = std::string(name_of(operation.format)),
      .diff_summary = outcome ? outcome->message : outcome.error(),
      .model_used = outcome ? outcome->model_used : std::string(MEDIUM_TIER),
      .attempt_count = outcome ? outcome->attempt_count : MAX_ATTEMPTS,
      .escalated_to_opus = !outcome || outcome->escalated,
      .execution_time_ms = base::millis_since(operation.started),
      .session_id = operation.context.session_id.value_or("unknown"),
      .conversation_id = operation.context.conversation_id.value_or("unknown"),
      .user_task = std::string(task)};
  if (outcome) record.attempt_timings = outcome->timings;
  return record;
}

// The record must have a diff_summary, because it is read here unchecked. audit_record sets it for
// both outcomes.
void close_as_failed(const Operation& operation, const audit::DocumentAuditRecord& record) {
  operation.emit(AgentEvent::SubagentError{operation.id, *record.diff_summary});
  operation.remove();
  audit::write_audit_record(operation.context.workspace, record);
}

void announce_success(const Operation& operation, std::string_view work,
                      const std::string& summary) {
  operation.emit_doc_progress(fmt::format("{} complete: {}", work, summary));
  operation.emit(AgentEvent::SubagentDone{operation.id, summary});
}

std::string shown_path(const fs::path& target, const fs::path& workspace) {
  // The target may be given under the resolved workspace when the workspace itself is reached
  // through a link. With /w leading to /data/w, the target /data/w/a.docx fails at the first root
  // and gives a.docx at the second. A workspace that cannot be resolved is just tried twice.
  for (const auto& root : {workspace, base::canonical_path(workspace).value_or(workspace)}) {
    if (base::is_within(target, root)) return base::path_text(target.lexically_relative(root));
  }
  return base::path_text(target);
}

std::string model_note(const EscalationResult& result) {
  return result.model_used + (result.escalated ? " (escalated)" : " (first attempt)");
}

std::string answer_ending(const Operation& operation, const Json& input, const fs::path& target,
                          std::string_view card_message) {
  const Json card = {{"filePath", base::path_text(target)},
                     {"filename", base::path_text(target.filename())},
                     {"message", card_message},
                     {"mimeType", show_file::mime_from_ext(base::lower_extension(target))},
                     {"status", "file_card"}};
  const bool with_content = base::get_bool(input, "include_content").value_or(false);
  // The warning and the content bring their own leading blank lines, so leaving either out leaves
  // no gap before the card.
  return fmt::format(
      "{}{}\n\n{}", hardcode_warning(target, operation.context.workspace),
      with_content ? content_block(target, operation.format, operation.context.workspace) : "",
      base::dump(card));
}

}  // namespace velmar_desktop::tools::doc_subagent
