#include "runner/turn/dispatch.h"

#include <algorithm>
#include <ranges>

#include "base/text.h"
#include "runner/context/facts.h"
#include "runner/memory_files.h"
#include "runner/side_requests.h"
#include "runner/subagent/barrier.h"
#include "runner/tool_list.h"
#include "runner/turn/batches.h"
#include "runner/turn/policies.h"

namespace velmar_desktop::agent::runner {
namespace {

using tools::ToolResult;
using types::ToolUseBlock;

constexpr std::size_t LOGGED_INPUT_BYTES = 1000;
constexpr std::size_t LOGGED_OUTPUT_BYTES = 500;
constexpr std::size_t PREVIEW_BYTES = 200;
constexpr std::size_t TRACED_OUTPUT_BYTES = 2000;

void answer_unrun(Run& run, ToolTurn& turn, const ToolUseBlock& call, const ToolResult& answer) {
  run.emit(types::AgentEvent::ToolResult{call.id, answer.content, answer.is_error});
  turn.results.push_back(tool_result_block(call.id, answer.content, answer.is_error));
}

std::optional<std::string> document_to_create(const ToolUseBlock& call) {
  if (!base::is_one_of(call.name, {"doc_create", "document_create"})) return std::nullopt;
  return std::optional<std::string>(base::get_string(call.input, "output_path"));
}

void block_duplicate(Run& run, ToolTurn& turn, const ToolUseBlock& call, const std::string& path) {
  run.log.debug("[agent] Blocked duplicate {}: {}", call.name, path);
  run.trace_turn("duplicate_create_blocked", {{"tool_name", call.name}, {"path", path}});
  answer_unrun(run, turn, call,
               ToolResult::success(fmt::format("File '{}' was already created in this session. No "
                                               "action taken. The file is already presented to "
                                               "the user.",
                                               path)));
}

void record_call(Run& run, const ToolUseBlock& call) {
  const auto input = base::dump(call.input);
  run.log.debug("[agent] Tool execute: {} input={}", call.name,
                base::shorten(input, LOGGED_INPUT_BYTES));
  run.trace_turn("tool_exec", {{"tool_name", call.name},
                               {"tool_id", call.id},
                               {"input", call.input},
                               {"input_size", input.size()}});
  if (run.audit_collector) run.audit_collector->record_tool_call(call.name, call.input);
}

void record_result(Run& run, const ToolUseBlock& call, const ToolResult& result,
                   std::uint64_t duration_ms) {
  const auto& output = result.content;
  run.log.debug("[agent] Tool result: {} is_error={} output_len={} output={}", call.name,
                result.is_error, output.size(), base::shorten(output, LOGGED_OUTPUT_BYTES));
  const auto traced_bytes = run.log.traces_all() ? SIZE_MAX : TRACED_OUTPUT_BYTES;
  run.trace_turn("tool_result", {{"tool_name", call.name},
                                 {"tool_id", call.id},
                                 {"is_error", result.is_error},
                                 {"output_len", output.size()},
                                 {"output_preview", base::shorten(output, PREVIEW_BYTES)},
                                 {"output", base::shorten(output, traced_bytes)},
                                 {"duration_ms", duration_ms},
                                 {"has_content_blocks", result.images.has_value()}});
  if (run.audit_collector) {
    run.audit_collector->record_tool_result(call.name, output, result.is_error);
  }
}

ToolResult unknown_tool(const std::string& name, const std::vector<std::string>& connector_tools) {
  if (const auto service = connector_service_of(name)) {
    const auto prefix = base::to_upper(*service) + "_";
    std::vector<std::string_view> related;
    for (const auto& tool : connector_tools) {
      if (tool.starts_with(prefix)) related.push_back(tool);
    }
    if (!related.empty()) {
      return fail("Tool {} not found. Available {} tools: {}", name, *service,
                  base::join(related, ", "));
    }
  }
  return fail("Unknown tool: {}. Available connector tools: {}", name,
              connector_tools.empty()
                  ? "none loaded. Use list_available_connectors to see available services."
                  : base::join(connector_tools, ", "));
}

ToolResult execute(const Run& run, const ToolUseBlock& call) {
  if (auto result = tool_registry().execute(call.name, call.input, run.tool_context)) {
    return std::move(*result);
  }
  const auto& connector_tools = run.routing.connector_tool_names;
  if (std::ranges::find(connector_tools, call.name) != connector_tools.end()) {
    return execute_connector_tool(run.client, call.name, call.input, run.request.project_id,
                                  run.stop);
  }
  if (call.name == "list_available_connectors") {
    return handle_list_available_connectors(run.connected_services);
  }
  return unknown_tool(call.name, connector_tools);
}

ToolResult no_data(const ToolUseBlock& call) {
  for (const auto* key : {"path", "file", "path_old"}) {
    if (base::find_member(call.input, key) == nullptr) continue;
    const auto path = base::get_string(call.input, key);
    if (!path) break;
    return fail(
        "ERROR: Tool '{}' returned no data for path '{}'. The file may not exist or the path is "
        "incorrect. Use file_list to verify the correct path before retrying.",
        call.name, *path);
  }
  return fail(
      "ERROR: Tool '{}' returned no data. If a file path is required, specify it explicitly. Use "
      "file_list first to see available files.",
      call.name);
}

void answer_call(Run& run, ToolTurn& turn, const ToolUseBlock& call,
                 std::optional<ToolResult> precomputed) {
  const auto document = document_to_create(call);
  if (document && run.created_files.contains(*document)) {
    return block_duplicate(run, turn, call, *document);
  }

  record_call(run, call);
  const auto start = base::now();
  auto result = precomputed ? std::move(*precomputed) : execute(run, call);
  if (result.empty()) result = no_data(call);
  if (run.stop.stop_requested()) {
    turn.abort_reason = CANCELLED;
    // A call that succeeded in spite of the stop may have changed a file, so it is not "skipped".
    if (result.is_error) return;
  }

  run.high_effort_next_turn |= result.is_error;
  if (document && !result.is_error) run.created_files.insert(*document);
  record_result(run, call, result, base::millis_since(start));
  apply_policies(run, turn, call, std::move(result));
}

void skip_remaining_calls(Run& run, ToolTurn& turn) {
  for (const auto& call : turn.calls | std::views::drop(turn.results.size())) {
    answer_unrun(run, turn, call, ToolResult::failure("Skipped: agent stopped due to error."));
  }
}

/// The window has been told of these calls, and would show them as completed.
void dismiss_calls_after_plan(const Run& run, const ToolTurn& turn) {
  for (const auto& call : turn.calls | std::views::drop(turn.results.size() + 1)) {
    run.emit(types::AgentEvent::ToolResult{call.id, "Skipped: the plan runner took over.", true});
  }
}

void hand_over_subagent_notes(const Run& run) {
  const auto notes = recover_working_memory(run.request.workspace);
  if (!notes) return;
  run.add_user_message(fmt::format(
      "[SYSTEM: Subagent research results (from session memory):\n{}\n\nYou have all the data. "
      "Proceed directly to analysis and report generation. Do NOT call memory(read) -- the data is "
      "already above.]",
      *notes));
  run.log.debug("[agent] I9: injected {} bytes of subagent memory after barrier", notes->size());
}

void collect_subagents(Run& run, ToolTurn& turn) {
  const auto awaited =
      await_subagents(run.tool_context, run.log, run.turn, turn.calls, turn.results);
  if (!awaited) {
    turn.abort_reason = awaited.error();
  } else if (*awaited > 0) {
    hand_over_subagent_notes(run);
  }
}

}  // namespace

void dispatch_tools(Run& run, ToolTurn& turn) {
  auto precomputed = run_parallel_batches(run, turn.calls);
  if (!precomputed) {
    turn.abort_reason = precomputed.error();
    return;
  }
  for (std::size_t i = 0; i < turn.calls.size() && !run.plan.intercepted; ++i) {
    if (run.stop.stop_requested()) turn.abort_reason = CANCELLED;
    if (turn.abort_reason) break;
    answer_call(run, turn, turn.calls[i], std::move((*precomputed)[i]));
  }
  if (turn.abort_reason) return skip_remaining_calls(run, turn);
  if (run.plan.intercepted) dismiss_calls_after_plan(run, turn);
  collect_subagents(run, turn);
}

}  // namespace velmar_desktop::agent::runner
