/*
 * Drives a run from its set-up to its outcome, one turn at a time. A turn fits the context, calls
 * the model and passes the reply on, either to the final answer or to the tools, and `Next` says
 * whether another follows. Errors leave through `TRY`, so a failed, stopped or aborted run starts
 * no audit here and has no outcome. A run that a plan takes over ends like an answered one, with
 * both.
 */
#include "runner/turn/loop.h"

#include "runner/context/budget.h"
#include "runner/plan/hand_off.h"
#include "runner/turn/between_turns.h"
#include "runner/turn/dispatch.h"
#include "runner/turn/final_answer.h"
#include "runner/turn/model_turn.h"
#include "runner/turn/setup.h"

namespace velmar_desktop::agent::runner {
namespace {

Result<Next> answer_tool_calls(Run& run, const types::StreamResult& reply) {
  ToolTurn turn{reply.tool_uses};
  dispatch_tools(run, turn);
  steer_next_turn(run, turn);
  // An abort takes precedence over a waiting plan: the plan is then not handed off, and the run
  // fails with the reason.
  if (run.plan.intercepted && !turn.abort_reason) {
    hand_off_plan(run);
    return Next::End;
  }
  // Comes before the test for an abort, so an aborted turn is closed as well.
  close_tool_turn(run, turn);
  if (!turn.abort_reason) return Next::Turn;

  run.log.debug("[agent] Aborting after {} turns: {}", run.turn, *turn.abort_reason);
  run.trace_turn("agent_abort", {{"error", *turn.abort_reason}});
  return std::unexpected(*turn.abort_reason);
}

Result<Next> take_turn(Run& run) {
  // Counts a turn before its work, so one whose reply is thrown away and asked for again counts
  // too.
  ++run.turn;
  if (run.stop.stop_requested()) return std::unexpected(CANCELLED);

  const auto reply = TRY(call_model(run, fit_context(run)));
  if (!reply) return Next::Turn;
  if (reply->tool_uses.empty()) return handle_final_answer(run, *reply);
  return answer_tool_calls(run, *reply);
}

backend::Client audit_backend(const Run& run) {
  // Works on a copy, so that the other base URL applies to the audit alone.
  auto client = run.client;
  client.base_url = audit::summary_base_url(run.state->lock()->proxy_url);
  return client;
}

void start_audit(Run& run) {
  audit::FinishedRun finished{.workspace = run.request.workspace,
                              .session_id = run.request.session_id,
                              .conversation_id = run.request.conversation_id,
                              .turn = run.turn,
                              .model = run.last_model,
                              .input_tokens = run.safety.total_input_tokens,
                              .output_tokens = run.safety.total_output_tokens,
                              .credits = run.total_credits,
                              .backend = audit_backend(run)};
  auto& tasks = run.app.tasks();
  // The task owns the collector and the record and captures nothing of `run`, which may be gone by
  // the time it executes. The collector is moved out of the run, so this can be done only once.
  tasks.spawn("audit", [collector = std::move(*run.audit_collector), finished = std::move(finished),
                        &tasks](const std::stop_token&) {
    const auto entry = collector.finalize(finished, tasks);
    if (!entry) LOG.warn("[audit] trail write failed: {}", entry.error());
  });
}

}  // namespace

Result<RunOutcome> run_agent_inner(Run& run) {
  TRY(set_up(run));
  for (auto next = Next::Turn; next == Next::Turn;) next = TRY(take_turn(run));

  if (run.audit_collector) start_audit(run);
  return RunOutcome{.assistant_message_id = run.prev_assistant_message_id,
                    .turns = run.turn,
                    .total_input_tokens = run.safety.total_input_tokens,
                    .total_output_tokens = run.safety.total_output_tokens,
                    .total_tool_calls = run.safety.total_tool_calls,
                    .compaction_tokens_freed = run.safety.compaction_tokens_freed,
                    .compactions = run.safety.compactions,
                    .total_credits = run.total_credits};
}

}  // namespace velmar_desktop::agent::runner
