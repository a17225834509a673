#include "runner/subagent/barrier.h"

#include <algorithm>

#include "base/text.h"
#include "runner/context/message_list.h"
#include "runner/subagent/status.h"

namespace velmar_desktop::agent::runner {
namespace {

using state::SubagentStatus;

constexpr std::chrono::seconds BARRIER_LIMIT{300};
constexpr std::size_t RESULT_BYTES = 3000;

struct Spawned {
  std::size_t position;
  std::string run_id;
};

std::vector<Spawned> spawned_runs(std::span<const types::ToolUseBlock> calls,
                                  const Blocks& results) {
  std::vector<Spawned> runs;
  for (std::size_t i = 0; i < std::min(calls.size(), results.size()); ++i) {
    if (calls[i].name != "spawn_subagent") continue;
    const auto reply = base::parse_json(base::string_or(results[i], "content")).value_or(Json());
    if (const auto id = base::get_string(reply, "run_id")) runs.push_back({i, std::string(*id)});
  }
  return runs;
}

bool any_running(const tools::ToolContext& context, const std::vector<Spawned>& runs) {
  const auto state = context.app_state->lock();
  return std::ranges::any_of(runs, [&](const Spawned& spawned) {
    const auto* run = state->get_subagent(*context.session_id, spawned.run_id);
    return run != nullptr && run->status == SubagentStatus::Running;
  });
}

/// As it stands after the wait, so a run that is still going has timed out.
Json outcome_of(const tools::ToolContext& context, const std::string& run_id) {
  const auto state = context.app_state->lock();
  const auto* run = state->get_subagent(*context.session_id, run_id);
  if (run == nullptr)
    return {{"run_id", run_id}, {"status", "not_found"}, {"error", "Subagent run not found"}};

  const bool running = run->status == SubagentStatus::Running;
  Json outcome = {{"run_id", run_id},
                  {"status", running ? "timed_out" : tools::subagent::name_of(run->status)}};
  if (run->result)
    outcome["result"] =
        base::shorten(strip_vertex_redirect_urls(*run->result), RESULT_BYTES, "...[truncated]");
  if (run->error) outcome["error"] = *run->error;
  if (run->error_detail) outcome["partial_result"] = *run->error_detail;
  return outcome;
}

}  // namespace

Result<std::size_t> await_subagents(const tools::ToolContext& context, RunLog& log,
                                    std::uint32_t turn, std::span<const types::ToolUseBlock> calls,
                                    Blocks& results) {
  const auto runs = spawned_runs(calls, results);
  if (runs.empty()) return 0;
  log.debug("[agent] Subagent barrier: waiting for {} subagent(s)", runs.size());
  Json record = {{"turn", turn}, {"count", runs.size()}};
  for (const auto& spawned : runs) record["run_ids"].push_back(spawned.run_id);
  log.trace("subagent_barrier_start", std::move(record));

  const auto start = base::now();
  bool timed_out = false;
  while (!timed_out && any_running(context, runs) &&
         base::sleep_for(tools::subagent::POLL_INTERVAL, context.cancel_token)) {
    timed_out = base::now() - start > BARRIER_LIMIT;
  }

  const auto duration_ms = base::millis_since(start);
  log.debug("[agent] Subagent barrier complete: {}ms, timed_out={}", duration_ms, timed_out);
  log.trace("subagent_barrier", {{"turn", turn},
                                 {"count", runs.size()},
                                 {"duration_ms", duration_ms},
                                 {"timed_out", timed_out}});
  if (context.cancel_token.stop_requested()) return std::unexpected(CANCELLED);
  for (const auto& [position, run_id] : runs)
    results[position]["content"] = base::dump(outcome_of(context, run_id));
  return runs.size();
}

}  // namespace velmar_desktop::agent::runner
