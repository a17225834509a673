#include "runner/subagent/supervisor.h"

#include <thread>

#include "agent/events.h"
#include "agent/llm.h"
#include "base/text.h"
#include "tools/memory/working_memory.h"

namespace velmar_desktop::tools::subagent {
namespace {

using agent::types::AgentEvent;

constexpr std::chrono::seconds ATTEMPT_LIMIT{300};
constexpr std::chrono::milliseconds WATCH_INTERVAL{250};
constexpr std::size_t SUMMARY_BYTES = 2000;
constexpr std::size_t BRIEF_BYTES = 500;

/// None when the time ran out; the run's token is then cancelled.
std::optional<Result<std::string>> attempt(const Assignment& assignment) {
  const auto deadline = base::now() + ATTEMPT_LIMIT;
  std::atomic<bool> timed_out = false;
  base::Queue<bool> silence;
  const std::jthread watchdog([&](const std::stop_token& ended) {
    while (base::now() < deadline) {
      silence.pop_for(WATCH_INTERVAL, ended);
      if (ended.stop_requested()) return;
    }
    timed_out = true;
    std::stop_source(assignment.cancel_token).request_stop();
  });

  auto outcome = run_subagent(assignment);
  if (!outcome && timed_out) return std::nullopt;
  return outcome;
}

Result<std::string> attempt_twice(const Assignment& assignment) {
  const auto first = attempt(assignment);
  if (!first) return fail("Subagent timed out after {}s", ATTEMPT_LIMIT.count());
  if (first->has_value()) return *first;
  if (first->error() == CANCELLED) return fail("Subagent was cancelled");

  LOG.warn("Subagent {} failed: {}. Retrying (attempt 2/2)", assignment.run_id, first->error());
  return attempt(assignment)
      .value_or(fail("Subagent timed out after {}s (retry)", ATTEMPT_LIMIT.count()));
}

Result<std::string> request_summary(const Assignment& assignment, const std::string& text) {
  const auto client = TRY(current_client(assignment));
  const auto message = agent::assistant_message(text);
  return agent::llm::summarize(client, std::span(&message, 1), assignment.parent.conversation_id,
                               assignment.cancel_token.get_token());
}

std::string as_summary(const Assignment& assignment, const std::string& text) {
  if (const auto summary = request_summary(assignment, text))
    return base::shorten(*summary, SUMMARY_BYTES);
  return base::shorten(text, SUMMARY_BYTES,
                       fmt::format("...\n[truncated from {} chars]", text.size()));
}

std::string as_note_listing(const fs::path& workspace, std::string_view text) {
  std::vector<std::string> items;
  for (const auto& note :
       working_memory::list_notes(workspace).value_or(std::vector<working_memory::NoteEntry>()))
    items.push_back(fmt::format("{} ({} bytes)", note.key, note.size_bytes));
  if (!items.empty()) return "Subagent completed. Working memory notes: " + base::join(items, ", ");
  return fmt::format("Subagent completed. No working_memory notes written.\nBrief: {}",
                     base::cut_bytes(text, BRIEF_BYTES));
}

Result<std::string> shaped_outcome(const Assignment& assignment) {
  auto text = TRY(attempt_twice(assignment));
  if (assignment.output_mode == "summary") return as_summary(assignment, text);
  if (assignment.output_mode == "working_memory")
    return as_note_listing(assignment.parent.workspace, text);
  return text;
}

/// The window is told under the lock, and so before any waiter goes on.
void finalize(const Assignment& assignment, const Result<std::string>& outcome) {
  const auto& id = assignment.run_id;
  const auto& session_id = *assignment.parent.session_id;
  auto& app = *assignment.parent.app_handle;
  const auto state = assignment.parent.app_state->lock();
  if (outcome) {
    state->finalize_subagent(session_id, id, *outcome, std::nullopt, std::nullopt);
    agent::types::emit(app, session_id, AgentEvent::SubagentDone{id, *outcome});
  } else {
    state->finalize_subagent(session_id, id, std::nullopt, outcome.error(), std::nullopt);
    agent::types::emit(app, session_id, AgentEvent::SubagentError{id, outcome.error()});
  }
}

}  // namespace

void supervise(const Assignment& assignment) {
  Result<std::string> outcome;
  const auto ended = base::catch_exceptions([&] { outcome = shaped_outcome(assignment); });
  if (!ended) outcome = fail("Subagent failed unexpectedly: {}", ended.error());
  finalize(assignment, outcome);
}

}  // namespace velmar_desktop::tools::subagent
