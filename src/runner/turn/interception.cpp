#include "runner/turn/interception.h"

#include <algorithm>

#include "base/text.h"
#include "tools/memory/todo.h"

namespace velmar_desktop::agent::runner {
namespace {

bool has_status(const Json& step, std::string_view status) {
  return base::get_string(step, "status") == status;
}

/// The pending steps that the running one names as parallel.
std::optional<std::string> parallel_steps(std::span<const Json> todos, const Json& current) {
  // Follows the order of the running step's list and drops ids that are unknown or no longer
  // pending. With "2" and "3" listed and step 3 completed, only the text of step 2 remains.
  std::vector<std::string> contents;
  for (const auto& id : base::get_strings(current, "parallel")) {
    const auto step = std::ranges::find_if(todos, [&](const Json& entry) {
      return base::get_string(entry, "id") == id && has_status(entry, "pending");
    });
    if (step != todos.end()) contents.push_back(base::string_or(*step, "content"));
  }
  // None rather than an empty text, because `dynamic_prompt_of_turn` adds its sentence whenever a
  // hint is set.
  if (contents.empty()) return std::nullopt;
  return base::join(contents, ", ");
}

void announce_progress(const Run& run, const Json& progress, const Json& current) {
  const auto completed = base::get_u64(progress, "completed");
  const auto total = base::get_u64(progress, "total");
  // Tests whether the counts are present, so a count of 0 is still announced.
  if (!completed || !total) return;
  run.emit(
      types::AgentEvent::TodoProgress{*completed, *total, base::string_or(current, "content")});
}

}  // namespace

void follow_plan(Run& run, std::string_view answer) {
  const auto update = base::parse_json(answer);
  // An answer that is not JSON leaves the earlier plan state as it was.
  if (!update) return;
  const auto todos = base::get_array(*update, "todos");
  const auto current = tools::todo::step_in_progress(todos);
  const bool has_pending = !current.is_null() || std::ranges::any_of(todos, [](const Json& step) {
    return has_status(step, "pending");
  });

  auto& plan = run.plan;
  plan.active = true;
  // A missing tier or summary keeps the earlier one. The parallel hint is replaced each time and
  // may become none.
  if (const auto tier = base::get_string(*update, "active_tier")) plan.step_tier_override = *tier;
  plan.summary = base::string_or(*update, "summary", plan.summary);
  plan.parallel_steps_hint = parallel_steps(todos, current);
  announce_progress(run, base::member(*update, "progress"), current);
  run.trace_turn("todo_update", {{"plan_active", true},
                                 {"has_pending", has_pending},
                                 {"active_tier", base::or_null(plan.step_tier_override)},
                                 {"summary", plan.summary}});
  // A finished plan stays active but is not intercepted, so the model gets its result and goes on.
  if (!has_pending) return;

  plan.intercepted.emplace(*update);
  run.log.debug("[agent] Plan intercepted: runner taking over execution");
  run.trace_turn("plan_intercepted", {{"pending_steps", true}});
}

}  // namespace velmar_desktop::agent::runner
