#include "runner/turn/between_turns.h"

#include <algorithm>

#include "agent/messages.h"
#include "base/text.h"
#include "runner/plan/research_worker.h"

namespace velmar_desktop::agent::runner {
namespace {

using types::ToolUseBlock;

constexpr std::uint32_t REMINDED_SILENT_TURNS = 5;
constexpr std::uint32_t MAX_SILENT_TURNS = 10;
constexpr std::size_t UTILITY_RESULT_BYTES = 4000;
constexpr std::size_t SIMPLE_RESULT_BYTES = 2000;
constexpr std::size_t SMALL_RESULT_BYTES = 1000;
constexpr std::size_t SMALL_TURN_BYTES = 3000;
constexpr std::size_t SMALL_TURN_CALLS = 3;
constexpr std::size_t UNSHRUNK_MESSAGES = 2;

std::size_t text_bytes(const Json& result) {
  return base::get_string(result, "content").value_or("").size();
}

std::size_t result_bytes(const ToolTurn& turn) {
  std::size_t bytes = 0;
  for (const auto& result : turn.results) bytes += text_bytes(result);
  return bytes;
}

bool calls_only(const ToolTurn& turn, std::initializer_list<std::string_view> names) {
  return std::ranges::all_of(
      turn.calls, [&](const ToolUseBlock& call) { return base::is_one_of(call.name, names); });
}

bool spawns(const ToolUseBlock& call) {
  return call.name == "spawn_subagent";
}

void check_progress(Run& run, ToolTurn& turn) {
  const auto silent = run.turns_without_text;
  if (silent == REMINDED_SILENT_TURNS) {
    run.log.debug("[agent] Progress check: {} turns without text", silent);
    turn.results.push_back(text_block(fmt::format(
        "[System: You have completed {} tool calls without producing any text response. Consider a "
        "more direct approach. If stuck, explain the situation to the user.]",
        silent)));
  } else if (silent >= MAX_SILENT_TURNS && !turn.abort_reason) {
    turn.abort_reason = fmt::format(
        "Agent stopped: {} consecutive tool calls without communicating to user. The agent appears "
        "stuck in a loop.",
        silent);
    run.log.debug("[agent] {}", *turn.abort_reason);
  }
}

void remind_of_time(Run& run, ToolTurn& turn) {
  const auto reminder = run.safety.time_warning();
  if (!reminder) return;
  run.log.debug("[agent] {}", *reminder);
  turn.results.push_back(text_block(fmt::format("[System: {}]", *reminder)));
}

bool had_small_results(const Run& run, const ToolTurn& turn) {
  if (run.cached_tier == "light") return false;
  const auto bytes = result_bytes(turn);
  const bool utility =
      calls_only(turn, {"calc", "memory", "show_file", "file_list", "get_subagent_status"});
  if (!(utility && bytes < UTILITY_RESULT_BYTES) && !should_downgrade_next_turn(turn)) return false;
  run.log.debug("[agent] Opt 2/7: next turn will use light tier ({} tools, result {}B)",
                turn.calls.size(), bytes);
  return true;
}

bool used_only_memory(const Run& run, const ToolTurn& turn) {
  if (!calls_only(turn, {"memory"})) return false;
  run.log.debug("[agent] I6: memory-only turn, forcing light for next turn");
  return true;
}

bool spawned_again(Run& run, const ToolTurn& turn) {
  const bool spawned = std::ranges::any_of(turn.calls, spawns);
  if (!std::exchange(run.previous_turn_spawned, spawned) || !spawned) return false;
  run.log.debug("[agent] I8c: consecutive spawn turns detected, forcing light for next turn");
  run.trace_turn("consecutive_spawn_downgrade");
  return true;
}

void hand_over_research(Run& run) {
  run.add_user_message(
      "[SYSTEM: Research summaries already saved to working_memory and included in tool results "
      "above. Proceed directly to report generation. Do NOT call memory(write) -- data is already "
      "persisted. Do NOT spawn additional research workers.]");
  run.cached_tier = "medium";
  run.force_light_next_turn = false;
  run.log.debug("[agent] I8b: research turn complete, forcing medium tier for orchestration");
  run.trace_turn("research_skip_memory");
}

void shrink_old_tool_traffic(const Run& run) {
  const auto state = run.state->lock();
  auto& sessions = state->session_manager;
  sessions.truncate_old_tool_results(run.request.session_id, UNSHRUNK_MESSAGES);
  sessions.compact_old_tool_inputs(run.request.session_id, UNSHRUNK_MESSAGES,
                                   run.request.workspace);
}

void take_interjections(Run& run) {
  std::size_t count = 0;
  while (const auto interjection = run.interjections.try_pop()) {
    const auto& [text, id] = *interjection;
    run.log.debug("[agent] Interjection received: msg_id={}, len={}", id, text.size());
    run.add_user_message(run.plan.active
                             ? text
                             : fmt::format("<user_interjection>\n{}\n</user_interjection>", text));
    run.emit(types::AgentEvent::InterjectionReceived{id});
    run.trace_turn("interjection_injected");
    ++count;
  }
  if (count == 0) return;
  run.force_light_next_turn = false;
  run.log.debug("[agent] {} interjection(s) injected, using standard tier for next turn", count);
}

void trace_cumulative_usage(Run& run) {
  const auto& totals = run.safety;
  const double cached = totals.total_cache_read_tokens;
  const double read = cached + totals.total_input_tokens;
  run.trace_safety("cumulative_usage",
                   {{"total_cache_read_tokens", totals.total_cache_read_tokens},
                    {"total_cache_creation_tokens", totals.total_cache_creation_tokens},
                    {"elapsed_ms", run.log.elapsed_ms()},
                    {"message_count", run.message_count()},
                    {"total_credits", run.total_credits},
                    {"cache_hit_rate", read > 0 ? cached / read : 0.0}});
}

}  // namespace

bool should_downgrade_next_turn(const ToolTurn& turn) {
  const auto bytes = result_bytes(turn);
  if (turn.calls.size() == 1 && bytes < SIMPLE_RESULT_BYTES &&
      calls_only(turn, {"memory", "file_read", "file_write"})) {
    return true;
  }
  const auto is_small = [](const Json& result) { return text_bytes(result) < SMALL_RESULT_BYTES; };
  return turn.calls.size() <= SMALL_TURN_CALLS && bytes < SMALL_TURN_BYTES &&
         std::ranges::all_of(turn.results, is_small);
}

void steer_next_turn(Run& run, ToolTurn& turn) {
  check_progress(run, turn);
  remind_of_time(run, turn);
  if (turn.abort_reason) return;
  run.force_light_next_turn =
      had_small_results(run, turn) || used_only_memory(run, turn) || spawned_again(run, turn);
}

void close_tool_turn(Run& run, ToolTurn& turn) {
  run.tool_results += static_cast<std::size_t>(std::ranges::count_if(
      turn.results, [](const Json& block) { return has_type(block, "tool_result"); }));
  run.state->lock()->session_manager.add_tool_results(run.request.session_id,
                                                      std::exchange(turn.results, {}));
  if (!turn.abort_reason && std::ranges::any_of(turn.calls, spawns_research)) {
    hand_over_research(run);
  }
  shrink_old_tool_traffic(run);
  take_interjections(run);
  if (run.log.traces_all()) trace_cumulative_usage(run);
}

}  // namespace velmar_desktop::agent::runner
