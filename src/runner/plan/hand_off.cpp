/*
 * Takes an intercepted plan through to an answered chat: the plan is parsed and run, an answer is
 * written from what its steps produced, and the answer is shown and stored. Records follow: an
 * audit entry, an error log or push notification, and a session log entry. The plan object is the
 * shared state, since the run puts its outcomes there and the later stages read them, so those
 * stages depend on their order.
 */
#include "runner/plan/hand_off.h"

#include "agent/audit/operations.h"
#include "base/date.h"
#include "base/text.h"
#include "runner/memory_files.h"
#include "runner/plan/driver.h"
#include "runner/side_requests.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::runner {
namespace {

using tools::todo::StepStatus;
using tools::todo::TodoPlan;

// Applies to each completed step on its own, so the fallback still grows with the number of steps.
// A failed step's outcome goes in whole.
constexpr std::size_t FALLBACK_RESULT_BYTES = 500;
constexpr std::chrono::seconds RECENT_NOTE_AGE{600};

// Steps that neither completed nor failed are left out, so the fixed sentences at the end are
// reached only when no step has an outcome to show.
std::string build_plan_fallback_response(const TodoPlan& plan, bool stopped) {
  std::vector<std::string> blocks;
  for (const auto& step : plan.steps) {
    if (step.is_completed()) {
      blocks.push_back(
          fmt::format("-- {}: {}", step.content,
                      tools::todo::shortened_result(step.outcome, FALLBACK_RESULT_BYTES)));
    } else if (step.is_failed()) {
      blocks.push_back(fmt::format("-- {} [FAILED]: {}", step.content, step.outcome));
    }
  }
  if (!blocks.empty()) return base::join(blocks, "\n\n");
  return stopped ? "The plan stopped before any step finished."
                 : "Task completed but summary generation failed.";
}

std::string write_answer(Run& run, const TodoPlan& plan, bool stopped) {
  auto written =
      generate_plan_final_response(run.client, plan.full_output(), run.request.message, run.stop);
  if (written) {
    // Added before the text is checked, because an empty reply may have been charged too.
    run.total_credits += written->credits;
    if (!written->text.empty()) return std::move(written->text);
    LOG.warn("[agent] Plan response empty, using fallback");
  } else {
    LOG.warn("[agent] Final response generation failed: {}, using fallback", written.error());
  }
  return build_plan_fallback_response(plan, stopped);
}

// Needs `prev_assistant_message_id` to be set: it is dereferenced without a check.
void deliver_answer(const Run& run, const std::string& answer) {
  LOG.info("[agent] Plan complete: final response {} chars", answer.size());
  run.emit(types::AgentEvent::TextDelta{answer});
  // Not under the run's token: what a stopped plan had reached belongs in the stored chat too.
  update_message_content(run.client, *run.prev_assistant_message_id, answer,
                         run.app.tasks().stop_token());
}

// Steps in other states show up only in the total: 5 steps with 3 completed and 1 failed leave 1
// that neither count covers.
void write_audit(const Run& run, const TodoPlan& plan, std::uint64_t duration_ms) {
  tools::doc_subagent::audit::write_plan_audit(
      run.request.workspace, {.timestamp = base::format_rfc3339(base::wall_now()),
                              .session_id = run.request.session_id,
                              .conversation_id = run.request.conversation_id,
                              .total_steps = plan.steps.size(),
                              .completed_steps = plan.count(StepStatus::Completed),
                              .failed_steps = plan.count(StepStatus::Failed),
                              .total_duration_ms = duration_ms});
}

std::vector<std::string> recent_note_files(const fs::path& root) {
  std::vector<std::string> names;
  const auto folder = workspace::working_memory_dir(root);
  // Sub-agents may still be writing notes; while the lock is held, none has a temporary file here.
  const auto lock = workspace::lock_state_files();
  for (const auto& path :
       workspace::list_state_dir(root, folder).value_or(std::vector<fs::path>())) {
    // Age goes by modification time, so a note that this plan did not write is listed too if it
    // changed within the last 600 seconds. Files whose details can't be read are passed over.
    const auto info = base::file_info(path);
    if (info && base::wall_now() - info->modified < RECENT_NOTE_AGE)
      names.push_back(base::path_text(path.filename()));
  }
  return names;
}

}  // namespace

void hand_off_plan(Run& run) {
  run.log.debug("[agent] Executing intercepted plan via runner");
  auto plan = tools::todo::parse_plan(*run.plan.intercepted);
  if (!plan) return;

  const auto start = base::now();
  const auto outcome = execute_todo_plan(run, *plan);
  // Taken before the answer is written, so the audited duration covers the steps alone.
  const auto duration_ms = base::millis_since(start);
  run.total_credits += outcome.credits;

  deliver_answer(run, write_answer(run, *plan, outcome.stopped));
  write_audit(run, *plan, duration_ms);
  if (outcome.stopped) {
    LOG.error("[agent] Plan execution error: {}", CANCELLED);
  } else if (plan->count(StepStatus::Completed) > 0) {
    send_plan_push_notification(run.client, "Plan completed", plan->full_output(), run.stop);
  }
  // Stays after the answer, the audit and the notification, which read the plan as the run left
  // it. Only the summary below is taken afterwards.
  plan->skip_unfinished();
  const auto& request = run.request;
  append_session_log(
      request.workspace, request.session_id,
      {request.message, plan->summary(), {"todo_plan"}, recent_note_files(request.workspace)});
}

}  // namespace velmar_desktop::agent::runner
