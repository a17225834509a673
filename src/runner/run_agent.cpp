#include "runner/run_agent.h"

#include "base/text.h"
#include "runner/memory_files.h"
#include "runner/recap.h"
#include "runner/scratch.h"
#include "runner/turn/loop.h"

namespace velmar_desktop::agent::runner {
namespace {

using types::AgentEvent;

constexpr std::size_t TRACED_MESSAGE_BYTES = 2000;
constexpr std::size_t LOGGED_MESSAGE_BYTES = 500;

void log_start(RunLog& log, const RunRequest& request) {
  const auto traced_bytes = log.traces_all() ? SIZE_MAX : TRACED_MESSAGE_BYTES;
  log.trace("agent_start", {{"session_id", request.session_id},
                            {"conversation_id", request.conversation_id},
                            {"user_message_id", request.user_message_id},
                            {"workspace", request.workspace},
                            {"attachment_count", request.attachments.size()},
                            {"project_id", base::or_null(request.project_id)},
                            {"debug_mode", request.debug},
                            {"user_message", base::shorten(request.message, traced_bytes)}});
  log.debug("[agent] START session={} conversation={} workspace={} attachments={} message={}",
            request.session_id, request.conversation_id, request.workspace,
            request.attachments.size(), base::shorten(request.message, LOGGED_MESSAGE_BYTES));
}

void withdraw_interjection_sender(const Run& run) {
  const auto state = run.state->lock();
  const auto sender = state->interjection_senders.find(run.request.session_id);
  if (sender != state->interjection_senders.end() && sender->second.get() == &run.interjections) {
    state->interjection_senders.erase(sender);
  }
}

/// The next message then starts from the window's history. When that message has come already,
/// the conversation is its run's.
void forget_conversation(const Run& run) {
  const auto state = run.state->lock();
  const auto latest = state->cancel_tokens.find(run.request.session_id);
  if (latest != state->cancel_tokens.end() && latest->second.get_token() != run.stop) return;
  state->session_manager.clear_messages(run.request.session_id);
}

AgentEvent::Body end_in_failure(const Run& run, ScratchShare& scratch, const std::string& error) {
  const auto& session_id = run.request.session_id;
  const auto partial = recover_working_memory(run.request.workspace);
  if (scratch.release()) run.log.debug("[agent] Cleaned up working_memory after error");
  forget_conversation(run);

  run.log.trace("agent_error", {{"error", error}, {"partial_results", partial.has_value()}});
  run.log.debug("[agent] ERROR session={} error={}", session_id, error);
  LOG.error("Agent error for session {}: {}", session_id, error);

  if (error == CANCELLED) return AgentEvent::Done{};
  if (!partial) return AgentEvent::Error{error};
  return AgentEvent::Error{
      fmt::format("{}\n\n--- Partial results recovered ---\n{}", error, *partial)};
}

AgentEvent::Body end_in_success(const Run& run, ScratchShare& scratch, const RunOutcome& outcome) {
  if (scratch.release()) run.log.debug("[agent] Cleaned up working_memory");
  run.log.trace("agent_done", {{"turns", outcome.turns},
                               {"total_duration_ms", run.log.elapsed_ms()},
                               {"total_input_tokens", outcome.total_input_tokens},
                               {"total_output_tokens", outcome.total_output_tokens},
                               {"total_tool_calls", outcome.total_tool_calls},
                               {"compaction_count", outcome.compactions},
                               {"compaction_tokens_saved", outcome.compaction_tokens_freed},
                               {"total_credits_deducted", outcome.total_credits}});
  run.log.debug("[agent] DONE session={}", run.request.session_id);
  // Before the window hears of the end, since its next message may follow at once.
  remember_run(run);
  return AgentEvent::Done{outcome.assistant_message_id};
}

}  // namespace

void run_agent(const RunRequest& request, platform::AppHandle& app, const state::SharedState& state,
               std::stop_token stop, state::InterjectionChannel& interjections) {
  RunLog log(request.session_id, request.debug);
  log_start(log, request);
  ScratchShare scratch(request.workspace);
  Run run{request, app, state, std::move(stop), interjections, log};

  const auto outcome = run_agent_inner(run);

  withdraw_interjection_sender(run);
  auto ending = outcome ? end_in_success(run, scratch, *outcome)
                        : end_in_failure(run, scratch, outcome.error());
  log.flush();
  run.emit(std::move(ending));
}

}  // namespace velmar_desktop::agent::runner
