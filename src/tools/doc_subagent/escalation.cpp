/*
 * Holds what is carried from one attempt to the next and shapes the next request from it. The
 * number of settled timings gives the attempt number, so an outcome must be settled before another
 * request is taken. The first request carries an example from the script cache, later ones the
 * last error and the last known script. A success is saved to the cache and becomes the final
 * result.
 */
#include "tools/doc_subagent/escalation.h"

#include "tools/doc_subagent/script.h"

namespace velmar_desktop::tools::doc_subagent {
namespace {

std::string fenced(std::string_view script) {
  return fmt::format("```python\n{}\n```", script);
}

}  // namespace

// kind_ reads the mode from first_, as `first` has been moved from by then. This needs first_ to
// be declared before kind_.
Escalation::Escalation(const Operation& operation, AttemptRequest first, std::string key_text)
    : workspace_(operation.context.workspace),
      first_(std::move(first)),
      kind_{operation.format, first_.mode, std::move(key_text)} {}

AttemptRequest Escalation::next_request() const {
  // Starts from the first request again, so feedback from earlier attempts does not pile up.
  auto request = first_;
  request.meta.attempt = static_cast<std::uint8_t>(timings_.size() + 1);
  if (request.meta.attempt == 1) {
    request.message += example();
    return request;
  }
  request.meta.thinking = false;
  if (request.meta.attempt < MAX_ATTEMPTS) {
    request.message += retry_feedback() + code_demand("");
  } else {
    request.message += escalation_feedback() + code_demand("CRITICAL: ");
    // Lifts an edit that began on the light tier; one already on the medium tier keeps it.
    request.tier = MEDIUM_TIER;
    request.meta.escalated = true;
  }
  return request;
}

std::optional<EscalationResult> Escalation::settle(AttemptOutcome outcome) {
  if (!outcome) {
    auto& failure = outcome.error();
    timings_.push_back(std::move(failure.timing));
    last_error_ = std::move(failure.error);
    // A failure without a script leaves the last known one in place for the feedback.
    if (failure.failed_script) last_script_ = std::move(failure.failed_script);
    return std::nullopt;
  }
  script_cache::save_to_cache(workspace_, kind_, outcome->script);
  // Added before the result is built, so the timings include the successful attempt.
  const auto& timing = timings_.emplace_back(outcome->timing);
  return EscalationResult{.model_used = timing.model,
                          .message = outcome->summary + stopped_early_note(outcome->raised),
                          .timings = timings_,
                          .escalated = timing.attempt == MAX_ATTEMPTS,
                          .attempt_count = timing.attempt};
}

std::unexpected<std::string> Escalation::exhausted() const {
  return fail("All {} attempts failed. Last error: {}", MAX_ATTEMPTS, last_error_);
}

std::string Escalation::example() const {
  const auto script = script_cache::find_example(workspace_, kind_);
  if (!script) return "";
  return fmt::format(
      "\n\n## Reference: previously successful script for a similar task\n{}\n"
      "Adapt this pattern to the current task. Do not copy verbatim.\n",
      fenced(*script));
}

std::string Escalation::retry_feedback() const {
  if (!last_script_) {
    return fmt::format(
        "\n\nPrevious attempt failed with error:\n{}\n\nPlease fix the issue and try again.",
        last_error_);
  }
  return fmt::format(
      "\n\nPrevious script that failed:\n{}\n\nError:\n{}\n\n"
      "Fix the script above. Output the corrected complete script.",
      fenced(*last_script_), last_error_);
}

std::string Escalation::escalation_feedback() const {
  if (!last_script_) {
    return fmt::format(
        "\n\nTwo previous attempts failed.\nLast error: {}\n\nUse a careful, methodical approach.",
        last_error_);
  }
  return fmt::format(
      "\n\nTwo previous attempts failed.\nLast script:\n{}\n\nLast error:\n{}\n\n"
      "Use a careful, methodical approach. Fix the script above.",
      fenced(*last_script_), last_error_);
}

std::string Escalation::code_demand(std::string_view emphasis) const {
  // Returns an empty text for other errors, so the callers can append it without a test.
  if (!last_error_.contains(NO_CODE_FOUND)) return "";
  return fmt::format(
      "\n\n{}You MUST output a Python code block wrapped in ```python ... ```. "
      "No explanations, no text. ONLY the code block.",
      emphasis);
}

}  // namespace velmar_desktop::tools::doc_subagent
