/*
 * Has the model write scripts against the working copy until one makes a verified change or the
 * attempts run out. execute_with_escalation first turns away blank targets; after that, each round
 * takes a request from Escalation, runs it as an Attempt and hands the outcome back to be settled.
 * Inside a round, run_attempt leads from the answer through the script to verify_changes, which
 * compares a new snapshot with the one taken before the edit. A script that runs well but changes
 * nothing counts as failed.
 */
#include "tools/doc_subagent/edit/edit_loop.h"

#include "base/text.h"
#include "documents/integrity/integrity.h"

namespace velmar_desktop::tools::document_edit {
namespace {

using namespace doc_subagent;

constexpr std::size_t LOGGED_REFUSAL_BYTES = 100;
constexpr std::size_t LOGGED_ERROR_BYTES = 200;

Result<> check_not_empty(const Snapshot& file, const EditScope& scope) {
  // A blank document is refused whatever the scope.
  if (file.document() && file.is_blank())
    return fail("Document has no text content. Use document_create to populate it first.");
  // Documents with text pass this too, so in effect it concerns workbooks. It uses name(), so an
  // unknown scope is treated as "full".
  if (scope.name() == "full" && file.is_blank())
    return fail("File has no cell data. Use document_create to populate it first.");
  if (file.workbook() && scope.name() == "sheet" && scope.target) {
    // The target may carry a range: "Sales!A1:C9" gives "Sales". Without a "!" the whole target is
    // the name.
    const auto name = scope.target->substr(0, scope.target->find('!'));
    // A sheet that is not found passes, and the model gets to deal with the name.
    if (const auto* sheet = file.workbook()->find_sheet(name); sheet && sheet->cells.empty()) {
      return fail(
          "Target sheet '{}' is empty (0 cells). Use document_create to populate it, or use "
          "document_edit with scope=full.",
          name);
    }
  }
  return {};
}

Result<std::vector<std::string>> verification_warnings(const Operation& operation) {
  std::vector<std::string> warnings;
  const auto& workspace = operation.context.workspace;
  // Two kinds of outcome: an error ends the attempt through TRY, while a text that was found is
  // merely a warning added to the summary.
  if (auto found = TRY(check_integrity(operation.file, operation.format, workspace)))
    warnings.push_back(std::move(*found));
  if (operation.format != DocFormat::Xlsx) return warnings;
  const auto opened = TRY(open_document(operation.file, workspace));
  if (auto found = integrity::check_hardcode_ratio(opened.path)) {
    LOG.warn("[document_edit] Hardcode ratio warning: {}", *found);
    warnings.push_back(std::move(*found));
  }
  return warnings;
}

/// The summary of the changes in a working copy that is sound and has some.
Result<std::string> verify_changes(const Edit& edit, const std::vector<std::string>& raised) {
  const auto warnings = TRY(verification_warnings(edit.operation));
  const auto after = TRY(with_context(edit.operation.snapshot(), "Failed to snapshot edited file"));
  const auto diff = edit.before.changes_to(after);
  if (diff.total_changes() == 0) {
    // If the script raised errors and changed nothing, those errors tell the model more than the
    // bare lack of changes. With changes present, they do not fail the attempt here.
    if (!raised.empty()) return execution_failure(base::join(raised, "; "));
    return fail("No changes detected. The edit had no effect.");
  }
  auto summary = fmt::format("{} {} modified, {} added, {} removed ({} total changes)",
                             diff.modified, after.workbook() ? "cells" : "paragraphs", diff.added,
                             diff.removed, diff.total_changes());
  if (!warnings.empty()) summary += "\nVerification warnings: " + base::join(warnings, "; ");
  return summary;
}

Result<std::string> run_attempt(const Edit& edit, Attempt& attempt) {
  const auto answer = TRY(attempt.ask_model());
  // A cut-off answer is not mended, as creation does. Half an edit could pass verify_changes,
  // which asks only that something has changed.
  if (answer.truncated()) {
    LOG.warn("[document_edit] LLM output truncated (max_tokens, {} tokens).", answer.output_tokens);
    attempt.script = answer.text;
    attempt.error_kind = "max_tokens_truncation";
    return fail("Code truncated: LLM output hit max_tokens limit.");
  }
  TRY(attempt.take_script(answer.text));
  TRY(attempt.run_script(LOG, "document_edit"));
  return attempt.verify("Verifying changes...",
                        [&] { return verify_changes(edit, attempt.raised); });
}

AttemptOutcome try_subagent(const Edit& edit, const AttemptRequest& request) {
  Attempt attempt(edit.operation, request);
  return attempt.finish(run_attempt(edit, attempt));
}

// `number` is the attempt about to start, whereas `last_error` belongs to the one before it.
void announce_attempt(const Edit& edit, int number, std::string_view last_error) {
  const auto& operation = edit.operation;
  if (number == 1) {
    LOG.info("[document_edit] Attempt 1: model={}, scope={}, op_id={}", edit.tier, edit.scope.text,
             operation.short_id());
    return operation.emit_doc_progress("Generating code...");
  }
  LOG.info("[document_edit] Attempt {} failed: {}", number - 1, last_error);
  if (number == 2) {
    LOG.info("[document_edit] Attempt 2: Sonnet retry with error context, op_id={}",
             operation.short_id());
    return operation.emit_doc_progress("Retry #2: fixing error...");
  }
  LOG.info("[document_edit] Attempt 3: Opus escalation, last_error={}, op_id={}",
           base::cut_bytes(last_error, LOGGED_ERROR_BYTES), operation.short_id());
  operation.emit_doc_progress("Escalating to stronger model...");
}

}  // namespace

std::string EditScope::name() const {
  const bool known = base::is_one_of(
      text, {"single_cell", "range", "sheet", "multi_sheet", "paragraph", "section"});
  return known ? text : "full";
}

// Decides by the text itself, and whatever does not fit the format gets the full view: "sheet" for
// a Word document, or "paragraph" for a workbook. "multi_sheet" is shown in full as well. The
// target is passed on in all cases.
snapshot::Focus EditScope::focus(DocFormat format) const {
  using enum snapshot::ContextMode;
  if (format == DocFormat::Docx)
    return {base::is_one_of(text, {"paragraph", "section"}) ? Range : Full, target};
  if (text == "sheet") return {Sheet, target};
  return {base::is_one_of(text, {"single_cell", "range"}) ? Range : Full, target};
}

Result<EscalationResult> execute_with_escalation(const Edit& edit) {
  const auto& operation = edit.operation;
  // Comes before the start event, so a refused edit neither announces a subagent nor asks the
  // model.
  if (const auto filled = check_not_empty(edit.before, edit.scope); !filled) {
    LOG.info("[document_edit] Empty target detected: {}",
             base::cut_bytes(filled.error(), LOGGED_REFUSAL_BYTES));
    return std::unexpected(filled.error());
  }
  operation.emit(agent::types::AgentEvent::SubagentStarted{
      operation.id, fmt::format("Editing {} file", name_of(operation.format)), "document_edit"});

  const auto scope = edit.scope.name();
  // The scope also serves as the key text under which Escalation looks up and saves scripts.
  Escalation escalation(operation, {edit.message, edit.tier, ScriptMode::Edit, {.scope = scope}},
                        scope);
  TRY(operation.check_not_cancelled());
  for (int number = 1; number <= MAX_ATTEMPTS; ++number) {
    // The first attempt finds the copy that make_copies wrote. Later ones restore it, so that
    // partial changes of a failed script do not add up.
    if (number > 1)
      TRY(with_context(operation.write(edit.original), "Failed to copy file to sandbox"));
    announce_attempt(edit, number, escalation.last_error());
    // settle records one timing per round, which keeps the attempt number in next_request in step
    // with `number`.
    auto result = escalation.settle(try_subagent(edit, escalation.next_request()));
    // Tested before the result, so a cancelled edit is dropped even if its script succeeded, and
    // nothing is written back.
    TRY(operation.check_not_cancelled());
    if (result) return std::move(*result);
  }
  return escalation.exhausted();
}

}  // namespace velmar_desktop::tools::document_edit
