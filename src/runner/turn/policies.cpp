/*
 * Puts the result of a tool call through the run's rules and then answers the model. The limit on
 * reads goes first because it can turn the result into a failure, which decides the rules that
 * follow. Counters, edited files and errors live in the safety tracker, and recent findings in the
 * run's notes. The window gets its event before the text is cut for the model. A hard stop does
 * not end anything here: it leaves a reason in the turn, on which the loop acts.
 */
#include "runner/turn/policies.h"

#include "base/text.h"
#include "runner/memory_files.h"
#include "runner/turn/interception.h"

namespace velmar_desktop::agent::runner {
namespace {

using tools::ToolResult;
using types::ToolUseBlock;

constexpr std::size_t ERROR_NOTE_BYTES = 150;
constexpr std::uint64_t ESCALATING_EDIT_FAILURES = 2;
constexpr std::size_t MODEL_TEXT_BYTES = 4000;
constexpr std::size_t KEPT_TOOL_NOTES = 5;

// An absolute path comes through unchanged, because joining with `/` then drops the left side.
fs::path in_workspace(const Run& run, std::string_view path) {
  return run.tool_context.workspace / path;
}

void limit_reads(Run& run, const ToolUseBlock& call, ToolResult& result) {
  const auto path = base::get_string(call.input, "path");
  if (call.name != "file_read" || !path) return;
  const auto check = run.safety.record_file_read(in_workspace(run, *path));
  if (check.kind == safety::ReadCheck::Kind::Blocked) {
    LOG.warn("[agent] {}", *check.text);
    // The read has already happened, but its content is dropped here. The model gets the reason
    // instead, and the later rules treat the call as failed.
    result = ToolResult::failure(*check.text);
  } else if (check.text) {
    LOG.info("[agent] {}", *check.text);
  }
}

void note_failure(Run& run, const ToolUseBlock& call, std::string_view error) {
  // The tracker gets the whole error, the dated note in the workspace only a short form.
  run.safety.record_tool_error(call.name, error);
  append_dated_note(run.request.workspace, "error",
                    fmt::format("{}: {}", call.name, base::shorten(error, ERROR_NOTE_BYTES)));
}

void count_edit_failures(Run& run, const ToolUseBlock& call, bool failed) {
  if (!base::is_one_of(call.name, {"doc_edit", "document_edit"})) return;
  auto& failures = run.safety.edit_failures;
  // Counts failures in a row over both edit tools together. A success of either resets the count,
  // while other tools in between leave it alone: a failed edit, a read and another failed edit
  // make 2 and escalate.
  failures = failed ? failures + 1 : 0;
  if (failures >= ESCALATING_EDIT_FAILURES && run.escalate_tier()) {
    LOG.info("[agent] Auto-escalated to medium after {} consecutive edit failures", failures);
  }
}

void note_deletion(Run& run, const ToolUseBlock& call) {
  if (call.name != "file_delete") return;
  const auto path = base::first_string(call.input, {"path", "file_path"});
  if (path && run.safety.was_file_edited(in_workspace(run, *path)) &&
      base::get_bool(call.input, "confirm") != true) {
    LOG.warn("[agent] Blocked delete of edited file: {}", *path);
  }
  if (const auto warning = run.safety.record_file_delete()) LOG.warn("[agent] {}", *warning);
}

void note_edit(Run& run, const ToolUseBlock& call) {
  const auto name = base::first_string(call.input, {"file_path", "path", "output_path"});
  if (!name || !base::is_one_of(call.name, {"doc_edit", "sheet_edit", "file_write"})) return;
  const auto path = in_workspace(run, *name);
  run.safety.record_file_edited(path);
  // The tool has already run, so the hash is that of the file as written. An unchanged one means
  // that the write made no difference.
  if (run.safety.record_file_hash(path)) {
    LOG.warn("[agent] File hash unchanged after write: {}", base::path_text(path));
  }
}

void escalate_after_write(Run& run, const ToolUseBlock& call) {
  const bool writes =
      base::is_one_of(call.name, {"doc_edit", "file_write", "shell_exec", "python_exec",
                                  "file_delete", "document_edit", "document_create"});
  // `writes` is tested first because `escalate_tier` acts on the run and must not be called for
  // other tools.
  if (!writes || !run.escalate_tier()) return;
  run.log.debug("[agent] Policy: auto-escalated to medium after write tool '{}'", call.name);
  run.trace_turn("tier_auto_escalate", {{"trigger_tool", call.name}, {"new_tier", "medium"}});
}

void note_findings(Run& run, const ToolUseBlock& call, std::string_view content) {
  if (!base::is_one_of(call.name, {"file_list", "file_read", "web_search", "web_extract",
                                   "file_search", "workspace_search"})) {
    return;
  }
  auto& notes = run.recent_tool_notes;
  notes.push_back(fmt::format("[{} {}]: {}", call.name,
                              base::first_string(call.input, {"path", "query"}).value_or(""),
                              base::cut_bytes(content, MODEL_TEXT_BYTES)));
  // Each call adds one note at most, so dropping the oldest one is enough to stay at 5.
  if (notes.size() > KEPT_TOOL_NOTES) notes.erase(notes.begin());
}

/// The page is for the user; the model wrote it and need not read it again.
std::string rendered_note(const std::string& content) {
  const auto page = base::parse_json(content);
  // An error text is not JSON and reaches the model as it is.
  if (!page) return content;
  return base::dump(
      Json{{"note", fmt::format("Rendered successfully ({} bytes). Visible to user inline.",
                                base::get_string(*page, "html").value_or("").size())},
           {"status", "html_rendered"},
           {"title", base::member(*page, "title")}});
}

std::string text_for_model(const ToolUseBlock& call, const std::string& content) {
  if (call.name == "render_html") return rendered_note(content);
  if (content.size() <= MODEL_TEXT_BYTES) return content;
  // Of 10,000 bytes of plain ASCII the model gets the first 4,000 and a note with both numbers, so
  // it can tell that something is missing.
  const auto kept = base::cut_bytes(content, MODEL_TEXT_BYTES);
  return fmt::format("{}...\n[truncated: {} chars total, showing first {}]", kept, content.size(),
                     kept.size());
}

void answer_model(Run& run, ToolTurn& turn, const ToolUseBlock& call, ToolResult result) {
  using enum safety::SafetyCheck::Kind;
  const auto text = text_for_model(call, result.content);
  auto content = result.images ? Json(std::move(*result.images)) : Json(text);

  const auto check = run.safety.record_tool_call(call.name, call.input, result.is_error);
  if (check.kind == Warning) {
    run.log.debug("[agent] Safety warning: {}", check.text);
    run.trace_safety("safety_warning", {{"tool_name", call.name}, {"message", check.text}});
    content = fmt::format("{}\n\n[SYSTEM: {}]", text, check.text);
  } else if (check.kind == Stop) {
    run.log.debug("[agent] Safety hard stop: {}", check.text);
    run.trace_safety("safety_trigger", {{"tool_name", call.name}, {"message", check.text}});
    // The first reason stands if several calls of a turn are stopped.
    if (!turn.abort_reason) turn.abort_reason = check.text;
  }
  // A stopped call gets its block too, since the message format pairs a tool call with a result.
  turn.results.push_back(tool_result_block(call.id, std::move(content), result.is_error));
}

}  // namespace

void apply_policies(Run& run, ToolTurn& turn, const ToolUseBlock& call, ToolResult result) {
  limit_reads(run, call, result);
  if (const auto hint = run.safety.record_tool_category(call.name)) LOG.warn("[agent] {}", *hint);
  count_edit_failures(run, call, result.is_error);
  if (result.is_error) {
    note_failure(run, call, result.content);
  } else {
    note_deletion(run, call);
    note_edit(run, call);
    escalate_after_write(run, call);
    note_findings(run, call, result.content);
  }

  // Sent before `follow_plan`, so the window sees the result ahead of the progress event that it
  // may cause.
  run.emit(types::AgentEvent::ToolResult{call.id, result.content, result.is_error});
  if (call.name == "todo_update") follow_plan(run, result.content);
  // Once a plan is intercepted, neither this call nor later ones of the turn get a block. The
  // result is moved away here, so this has to stay last.
  if (!run.plan.intercepted) answer_model(run, turn, call, std::move(result));
}

}  // namespace velmar_desktop::agent::runner
