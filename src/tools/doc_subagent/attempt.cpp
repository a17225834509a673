/*
 * Carries one attempt from the model's answer to a finished outcome, gathering timings, token
 * counts and the script along the way. take_script must have extracted a script before run_script
 * or a successful finish, since both dereference `script`. The steps return their errors instead
 * of ending the attempt; what they stored by then is what finish packs into the outcome.
 */
#include "tools/doc_subagent/attempt.h"

#include "base/text.h"
#include "tools/doc_subagent/script.h"

namespace velmar_desktop::tools::doc_subagent {

Attempt::Attempt(const Operation& operation, const AttemptRequest& request)
    : operation_(operation),
      request_(request),
      timing_{.attempt = request.meta.attempt, .model = std::string(request.tier)} {}

Result<llm::SubagentLlmResponse> Attempt::ask_model() {
  if (operation_.context.cancel_token.stop_requested()) {
    error_kind = "Cancelled";
    return std::unexpected(CANCELLED_BY_USER);
  }
  const auto start = base::now();
  auto answer = llm::call_subagent_llm(operation_, system_prompt(operation_.format, request_.mode),
                                       request_.message, request_.tier, request_.meta);
  timing_.llm_ms = base::millis_since(start);
  if (answer) record_usage(timing_, *answer);
  return answer;
}

Result<> Attempt::take_script(std::string_view answer) {
  // Stored before it is validated, so that a script that validate_script refuses still goes into
  // the failure for the next attempt to see.
  script = auto_fix_code(TRY(extract_python_code(answer)));
  return validate_script(*script);
}

Result<> Attempt::run_script(const base::Logger& log, std::string_view tool) {
  operation_.emit_doc_progress("Executing script...");
  const auto start = base::now();
  auto run = run_python_in_sandbox(operation_, *script, request_.mode);
  // Set before the result is looked at, so a failed run is timed too.
  timing_.exec_ms = base::millis_since(start);
  if (!run) return std::unexpected(run.error());
  if (!run->success) return execution_failure(run->feedback());

  raised = std::move(run->non_fatal_errors);
  if (!raised.empty()) {
    log.warn("[{}] Script completed with {} non-fatal error(s): {}", tool, raised.size(),
             base::join(raised, "; "));
  }
  return {};
}

AttemptOutcome Attempt::finish(Result<std::string> summary) {
  timing_.total_ms = base::millis_since(started_);
  if (summary) return SubagentSuccess{std::move(*summary), *script, raised, timing_};
  // After a cancelled ask_model the timing says "Cancelled", while the failure's `error` keeps the
  // full text.
  timing_.error = error_kind.value_or(summary.error());
  return std::unexpected(AttemptFailure{summary.error(), script, timing_});
}

void record_usage(audit::AttemptTiming& timing, const llm::SubagentLlmResponse& answer) {
  timing.input_tokens = answer.input_tokens;
  timing.output_tokens = answer.output_tokens;
  timing.thinking_tokens = answer.thinking_tokens;
}

}  // namespace velmar_desktop::tools::doc_subagent
