/*
 * Creates a document with one complete script, in up to three attempts. run_attempt takes a single
 * attempt from the model's answer to a verified file and leaves the script and the kind of error
 * in the Attempt, which finish joins with the result. Escalation must settle an outcome before it
 * is asked for the next request, because that request is built from the last error. The second
 * attempt either mends the file or starts over; the third starts over in any case. The multi-step
 * way uses try_create_subagent for its skeleton.
 */
#include "base/text.h"
#include "tools/doc_subagent/create/creation.h"
#include "tools/doc_subagent/script.h"

namespace velmar_desktop::tools::document_create {
namespace {

using namespace doc_subagent;

// Tries to save an answer that was cut off: extract the code, fix it, then heal it to statements
// that are complete. attempt.script holds the furthest stage reached, so a failure still leaves
// something to report.
Result<> take_truncated_script(Attempt& attempt, const llm::SubagentLlmResponse& answer) {
  LOG.warn("[document_create] LLM output truncated (max_tokens, {} tokens). Attempting recovery...",
           answer.output_tokens);
  const auto code = extract_python_code(answer.text);
  if (!code) {
    attempt.script = answer.text;
    attempt.error_kind = "max_tokens_extraction_failed";
    return fail("Truncated code extraction failed: {}", code.error());
  }
  // Stored before healing, so that the unhealed code remains if healing fails.
  attempt.script = auto_fix_code(*code);
  auto healed = heal_truncated_code(*attempt.script);
  if (!healed) {
    attempt.error_kind = "max_tokens_heal_failed";
    return fail("Code truncated: could not heal to a usable state (too few complete statements).");
  }
  attempt.script = std::move(healed);
  return {};
}

Result<std::string> run_attempt(const Operation& operation, ScriptMode mode, Attempt& attempt) {
  const auto answer = TRY(attempt.ask_model());
  TRY(answer.truncated() ? take_truncated_script(attempt, answer)
                         : attempt.take_script(answer.text));

  // Must be taken before the script runs, as nothing_was_written compares against it. When
  // creating there is nothing to compare with, and an error takes the snapshot's place.
  const auto before = mode == ScriptMode::Edit ? operation.snapshot() : fail("a new file");
  TRY(attempt.run_script(LOG, "document_create"));
  if (!base::path_exists(operation.file))
    return fail("Document creation completed but file was not created.");
  // Errors raised in the script fail the attempt here only if it wrote nothing. Otherwise the file
  // goes on to be verified.
  if (!attempt.raised.empty() && nothing_was_written(operation, before))
    return execution_failure(base::join(attempt.raised, "; "));

  TRY(attempt.verify("Verifying quality...", [&] { return verify_created_file(operation); }));
  if (operation.format == DocFormat::Xlsx) check_formulas(operation);
  return compute_quality_summary(operation);
}

/// Asking again would only meet the same limit.
bool hit_token_limit(std::string_view error) {
  // Execution failures are ruled out first, since the text of a Python error may itself contain
  // "truncated".
  return !error.starts_with(EXECUTION_FAILED) &&
         base::contains_any(error, {"truncated", "max_tokens"});
}

/// A file that has only failed its integrity check is mended; any other is made anew.
AttemptRequest prepare_retry(const Operation& operation, const Escalation& escalation) {
  const bool edit_mode =
      escalation.last_error().contains("Integrity") && base::path_exists(operation.file);
  LOG.info("[document_create] Attempt 2: retry (edit_mode={}), op_id={}", edit_mode,
           operation.short_id());
  operation.emit_doc_progress(edit_mode ? "Retry #2: fixing specific errors..."
                                        : "Retry #2: recreating...");
  auto request = escalation.next_request();
  if (!edit_mode) {
    // Clears away the last attempt's file, so that an old one cannot satisfy the existence test in
    // run_attempt.
    operation.remove();
    return request;
  }
  request.mode = ScriptMode::Edit;
  // Replaces the message of next_request, so the task and its feedback are dropped and the model
  // sees just the errors. The tier and the other settings stay.
  request.message = fmt::format(
      "The file was created but has these errors:\n{}\n\nFix ONLY the cells mentioned above. Load "
      "the existing file and correct the specific formulas. Do NOT recreate the entire workbook.",
      escalation.last_error());
  return request;
}

}  // namespace

AttemptOutcome try_create_subagent(const Operation& operation, const AttemptRequest& request) {
  Attempt attempt(operation, request);
  return attempt.finish(run_attempt(operation, request.mode, attempt));
}

Result<EscalationResult> execute_oneshot_with_escalation(const Creation& creation) {
  const auto& operation = creation.operation;
  Escalation escalation(
      operation,
      {creation.task, MEDIUM_TIER, ScriptMode::Create, {.scope = "create", .thinking = true}},
      creation.document_type);
  const auto attempt = [&](const AttemptRequest& request) {
    return escalation.settle(try_create_subagent(operation, request));
  };

  LOG.info("[document_create] Attempt 1: model={}, doc_type={}, op_id={}", MEDIUM_TIER,
           name_of(operation.format), operation.short_id());
  operation.emit_doc_progress("Generating code...");
  if (auto result = attempt(escalation.next_request())) return std::move(*result);
  // Once this is set, its text becomes the final error and no further attempt is made.
  if (operation.unconfined) return std::unexpected(*operation.unconfined);
  LOG.info("[document_create] Attempt 1 failed: {}", escalation.last_error());
  // Asked after the first attempt alone; a second one that is truncated still leads to the third.
  if (hit_token_limit(escalation.last_error()))
    return fail("max_tokens_truncation: {}", escalation.last_error());

  if (auto result = attempt(prepare_retry(operation, escalation))) return std::move(*result);
  if (operation.unconfined) return std::unexpected(*operation.unconfined);
  LOG.info("[document_create] Attempt 2 failed: {}", escalation.last_error());

  // Unlike the second attempt, the last one does not mend a file, even after an integrity error.
  operation.remove();
  LOG.info("[document_create] Attempt 3: Opus escalation, op_id={}", operation.short_id());
  operation.emit_doc_progress("Escalating to stronger model...");
  if (auto result = attempt(escalation.next_request())) return std::move(*result);
  return escalation.exhausted();
}

}  // namespace velmar_desktop::tools::document_create
