#include "runner/subagent/spawn.h"

#include <algorithm>

#include "agent/events.h"
#include "base/hash.h"
#include "base/text.h"
#include "embedded/tools/spawn_subagent.json.h"
#include "runner/plan/research_worker.h"
#include "runner/subagent/supervisor.h"
#include "tools/input.h"

namespace velmar_desktop::tools::subagent {
namespace {

constexpr std::ptrdiff_t MAX_RUNNING = 3;
constexpr std::size_t LOGGED_TASK_BYTES = 100;

ToolResult research(const Json& input, const ToolContext& context) {
  const auto start = base::now();
  const auto client = context.backend();
  if (!client) return fail("Not authenticated");
  auto result = agent::runner::execute_research_direct(*client, context.workspace, input,
                                                       context.cancel_token);
  if (context.debug) {
    LOG.info("[subagent] done: mode=research, duration={}ms, result={} chars, err={}",
             base::millis_since(start), result.content.size(), result.is_error);
  }
  return result;
}

Result<> check_context(const ToolContext& context) {
  if (!context.conversation_id) return fail("No conversation context for subagent");
  if (!context.session_id) return fail("No session context for subagent");
  if (!context.app_state) return fail("No state context for subagent");
  if (context.app_handle == nullptr) return fail("No app handle for subagent");
  return {};
}

/// Counts and records under one hold of the lock, so that two spawns cannot both take the last
/// place.
Result<> take_place(const ToolContext& context, state::SubagentRun run) {
  const auto state = context.app_state->lock();
  auto& runs = state->subagents[*context.session_id];
  if (std::ranges::count(runs, state::SubagentStatus::Running, &state::SubagentRun::status) >=
      MAX_RUNNING) {
    return fail("Maximum {} concurrent subagents reached. Wait for one to finish.", MAX_RUNNING);
  }
  runs.push_back(std::move(run));
  return {};
}

ToolResult start_agent(const Json& input, const ToolContext& context) {
  const std::string task(TRY(required_string(input, "task")));
  TRY(check_context(context));
  const std::optional<std::string> label(base::get_string(input, "label"));
  const auto run_id = base::uuid_v4();
  Assignment assignment{.run_id = run_id,
                        .task = task,
                        .model = base::string_or(input, "model", "light"),
                        .output_mode = base::string_or(input, "output_mode", "full"),
                        .parent = context,
                        .cancel_token = std::stop_source()};
  TRY(take_place(
      context,
      {.run_id = run_id, .task = task, .label = label, .cancel_token = assignment.cancel_token}));

  auto& app = *context.app_handle;
  agent::types::emit(app, *context.session_id,
                     agent::types::AgentEvent::SubagentStarted{run_id, task, label});
  app.tasks().spawn("subagent", [assignment = std::move(assignment)](std::stop_token exit) {
    const base::StopLink link(std::move(exit), assignment.cancel_token);
    supervise(assignment);
  });
  return ToolResult::success(base::dump(
      Json{{"message",
            "Subagent spawned. Results will be delivered automatically before your next turn."},
           {"run_id", run_id},
           {"status", "started"}}));
}

}  // namespace

Result<> refuse_subagents(const ToolContext& context) {
  if (!context.is_subagent) return {};
  return fail(
      "Subagents cannot spawn other subagents. Only the main agent may use spawn_subagent.");
}

Json SpawnSubagent::definition() const {
  return load_definition(embedded::tools_spawn_subagent_json);
}

ToolResult SpawnSubagent::execute(const Json& input, const ToolContext& context) const {
  TRY(refuse_subagents(context));
  const auto mode = base::get_string(input, "mode").value_or("agent");
  if (context.debug) {
    const auto task = base::first_string(input, {"task", "key"}).value_or("(no task)");
    LOG.info("[subagent] spawn: mode={}, task={}", mode, base::cut_bytes(task, LOGGED_TASK_BYTES));
  }
  return mode == "research" ? research(input, context) : start_agent(input, context);
}

}  // namespace velmar_desktop::tools::subagent
