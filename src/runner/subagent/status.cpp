#include "runner/subagent/status.h"

#include <array>
#include <utility>

#include "embedded/tools/get_subagent_status.json.h"
#include "runner/subagent/spawn.h"
#include "tools/input.h"

namespace velmar_desktop::tools::subagent {
namespace {

constexpr std::chrono::seconds WAIT_LIMIT{30};

Result<state::SubagentRun> look_up(const ToolContext& context, std::string_view run_id) {
  const auto state = context.app_state->lock();
  const auto* run = state->get_subagent(*context.session_id, run_id);
  if (run == nullptr) return fail("No subagent found with run_id: {}", run_id);
  return *run;
}

}  // namespace

std::string_view name_of(state::SubagentStatus status) {
  constexpr std::array NAMES = {"running", "completed", "failed"};
  return NAMES.at(std::to_underlying(status));
}

Json CheckSubagent::definition() const {
  return load_definition(embedded::tools_get_subagent_status_json);
}

ToolResult CheckSubagent::execute(const Json& input, const ToolContext& context) const {
  TRY(refuse_subagents(context));
  const auto run_id = TRY(required_string(input, "run_id"));
  if (!context.session_id) return fail("No session context");
  if (!context.app_state) return fail("No state context");

  const auto deadline = base::now() + WAIT_LIMIT;
  auto run = TRY(look_up(context, run_id));
  while (run.status == state::SubagentStatus::Running && base::now() < deadline &&
         base::sleep_for(POLL_INTERVAL, context.cancel_token)) {
    run = TRY(look_up(context, run_id));
  }
  return ToolResult::success(base::dump(Json{{"elapsed_secs", base::seconds_since(run.started_at)},
                                             {"error", base::or_null(run.error)},
                                             {"result_text", base::or_null(run.result)},
                                             {"run_id", run_id},
                                             {"status", name_of(run.status)}}));
}

}  // namespace velmar_desktop::tools::subagent
