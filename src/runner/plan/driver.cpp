#include "runner/plan/driver.h"

#include <algorithm>

#include "base/hash.h"
#include "base/text.h"
#include "runner/plan/review.h"
#include "runner/plan/step.h"

namespace velmar_desktop::agent::runner {
namespace {

using tools::todo::StepStatus;
using tools::todo::StepType;
using tools::todo::TodoPlan;
using tools::todo::TodoStep;
using types::AgentEvent;

constexpr std::size_t MAX_CONCURRENT_STEPS = 4;
constexpr std::chrono::seconds BATCH_PAUSE{1};
constexpr std::size_t WORKSPACE_CONTEXT_BYTES = 8000;
constexpr std::size_t RESEARCH_CONTEXT_BYTES = 8000;
constexpr std::size_t OTHER_CONTEXT_BYTES = 3000;
constexpr std::size_t PREVIEW_BYTES = 2000;

/// Positions in the plan, ascending.
using Batch = std::vector<std::size_t>;

struct StepOutcome {
  StepResult result;
  std::uint64_t duration_ms = 0;
  /// False for a step that never ran, or that gave up because of Stop: it stays in progress.
  bool settled = false;
};

Batch ready_steps(const TodoPlan& plan) {
  const auto is_settled = [&](const std::string& id) {
    return std::ranges::any_of(plan.steps, [&](const TodoStep& step) {
      return step.id == id && (step.is_completed() || step.is_failed() || step.skipped);
    });
  };
  Batch batch;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const auto& step = plan.steps[i];
    if (step.is_waiting() && std::ranges::all_of(step.dependsOn, is_settled)) batch.push_back(i);
  }
  return batch;
}

/// What the run read before the plan, and the results that precede the batch or that it needs.
std::string batch_context(const Run& run, const TodoPlan& plan, const Batch& batch) {
  std::vector<std::string> results;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const auto& step = plan.steps[i];
    const bool needed = std::ranges::any_of(batch, [&](std::size_t position) {
      return std::ranges::count(plan.steps[position].dependsOn, step.id) > 0;
    });
    if (!step.is_completed() || (i > batch.front() && !needed)) continue;
    const auto limit =
        step.step_type == StepType::Research ? RESEARCH_CONTEXT_BYTES : OTHER_CONTEXT_BYTES;
    results.push_back(
        fmt::format("### {} (completed)\n{}", step.content,
                    tools::todo::shortened_result(step.outcome, limit, "...[truncated]")));
  }

  std::vector<std::string> sections;
  if (const auto notes = base::join(run.recent_tool_notes, "\n\n"); !notes.empty()) {
    sections.push_back(fmt::format("## Context from workspace analysis\n\n{}",
                                   base::cut_bytes(notes, WORKSPACE_CONTEXT_BYTES)));
  }
  if (!results.empty())
    sections.push_back("## Previous step results\n\n" + base::join(results, "\n\n"));
  return base::join(sections, "\n\n");
}

/// The window shows the plan as if the model had called `todo_update`.
void emit_plan_progress(const Run& run, const TodoPlan& plan) {
  const auto id = "plan_progress_" + base::uuid_v4();
  const auto current = std::ranges::find(plan.steps, StepStatus::InProgress, &TodoStep::status);
  run.emit(AgentEvent::ToolUseStart{id, "todo_update", Json::object()});
  run.emit(AgentEvent::ToolResult{id, base::dump(plan_to_todo_update_json(plan)), false});
  run.emit(AgentEvent::TodoProgress{plan.count(StepStatus::Completed), plan.steps.size(),
                                    current == plan.steps.end() ? "" : current->content});
}

void add_name_and_type(Json& record, const TodoStep& step) {
  record["step_names"].push_back(step.content);
  record["step_types"].push_back(name_of(step.step_type));
}

void log_plan_start(const Run& run, const TodoPlan& plan) {
  LOG.info("[runner] Starting plan execution: {} steps", plan.steps.size());
  Json record = {{"step_count", plan.steps.size()}};
  for (const auto& step : plan.steps) {
    add_name_and_type(record, step);
    record["step_tiers"].push_back(step.tier);
  }
  run.log.trace("plan_execution_start", std::move(record));
}

void log_plan_end(const Run& run, const TodoPlan& plan, double credits) {
  const auto completed = plan.count(StepStatus::Completed);
  const auto failed = plan.count(StepStatus::Failed);
  LOG.info("[runner] Plan execution complete: {}/{} succeeded, {} failed, {:.0f} credits",
           completed, plan.steps.size(), failed, credits);
  run.log.trace("plan_execution_complete", {{"total_steps", plan.steps.size()},
                                            {"completed", completed},
                                            {"failed", failed},
                                            {"plan_credits", credits}});
}

void start_batch(const Run& run, TodoPlan& plan, const Batch& batch, std::string_view context) {
  Json record = {
      {"batch_size", batch.size()}, {"step_indices", batch}, {"prev_context_len", context.size()}};
  if (run.log.traces_all()) record["prev_context"] = context;
  for (const auto position : batch) {
    add_name_and_type(record, plan.steps[position]);
    plan.steps[position].status = StepStatus::InProgress;
  }
  run.log.trace("plan_batch_start", std::move(record));
  emit_plan_progress(run, plan);
}

StepOutcome run_timed(const StepRun& job) {
  const auto start = base::now();
  auto result = execute_step_with_retry(job);
  const bool settled = result.has_value() || !job.run.stop.stop_requested();
  return {std::move(result), base::millis_since(start), settled};
}

StepOutcome run_alone(const Run& run, const TodoPlan& plan, std::size_t position,
                      std::string_view context) {
  const auto& step = plan.steps[position];
  LOG.info("[runner] Step {}/{}: {} - {}", position + 1, plan.steps.size(), name_of(step.step_type),
           step.content);
  // Like any step's failure, a single step's "cancelled" is recorded; the next pass then stops.
  auto outcome = run_timed({run, plan, step, context, run.log});
  outcome.settled = true;
  return outcome;
}

/// Steps that finished before Stop keep their results, so that the answer can tell of what they
/// made; the others stay in progress.
std::vector<StepOutcome> run_together(const Run& run, const TodoPlan& plan, const Batch& batch,
                                      std::string_view context) {
  std::vector<std::string_view> names;
  std::vector<RunLog> logs;
  for (const auto position : batch) {
    names.emplace_back(plan.steps[position].content);
    logs.push_back(run.log.for_step(position));
  }
  LOG.info("[runner] Executing {} steps in parallel (max {} concurrent): [{}]", batch.size(),
           MAX_CONCURRENT_STEPS, base::join(names, ", "));

  const auto start = base::now();
  std::vector<StepOutcome> outcomes(batch.size());
  base::parallel_for(batch.size(), MAX_CONCURRENT_STEPS, [&](std::size_t i) {
    if (run.stop.stop_requested()) return;
    outcomes[i] = run_timed({run, plan, plan.steps[batch[i]], context, logs[i]});
  });
  for (auto& log : logs) run.log.merge(log);
  if (!run.stop.stop_requested())
    LOG.info("[runner] Parallel batch completed in {}ms", base::millis_since(start));
  return outcomes;
}

/// Gives the step's credits.
double update_step_status(TodoPlan& plan, std::size_t position, const StepOutcome& outcome) {
  const auto& [result, duration_ms, settled] = outcome;
  auto& step = plan.steps[position];
  step.status = result ? StepStatus::Completed : StepStatus::Failed;
  step.outcome = result ? result->text : result.error();
  if (!result) {
    LOG.warn("[runner] Step {}/{} failed in {}ms: {}", position + 1, plan.steps.size(), duration_ms,
             step.outcome);
    return 0;
  }
  LOG.info("[runner] Step {}/{} completed in {}ms ({} chars, {:.0f} credits)", position + 1,
           plan.steps.size(), duration_ms, step.outcome.size(), result->credits);
  return result->credits;
}

void trace_step_end(const Run& run, const TodoStep& step, std::size_t position,
                    std::uint64_t duration_ms) {
  Json record = {{"step_idx", position},
                 {"step_type", name_of(step.step_type)},
                 {"tier", step.tier},
                 {"duration_ms", duration_ms},
                 {"output_len", step.is_completed() ? step.outcome.size() : 0},
                 {"is_error", step.is_failed()}};
  if (run.log.traces_all() && step.is_completed())
    record["output_preview"] = base::cut_bytes(step.outcome, PREVIEW_BYTES);
  run.log.trace("plan_step_complete", std::move(record));
}

/// Adds the batch's credits to `credits`. False when Stop cut a batch of several steps short.
bool run_batch(const Run& run, TodoPlan& plan, const Batch& batch, double& credits) {
  const auto context = batch_context(run, plan, batch);
  start_batch(run, plan, batch, context);
  std::vector<StepOutcome> outcomes;
  if (batch.size() == 1) {
    outcomes.push_back(run_alone(run, plan, batch.front(), context));
  } else {
    outcomes = run_together(run, plan, batch, context);
  }

  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!outcomes[i].settled) continue;
    credits += update_step_status(plan, batch[i], outcomes[i]);
    trace_step_end(run, plan.steps[batch[i]], batch[i], outcomes[i].duration_ms);
  }
  return batch.size() == 1 || !run.stop.stop_requested();
}

void apply_reviews(TodoPlan& plan, const Batch& batch) {
  for (const auto position : batch) {
    if (position >= plan.steps.size()) break;  // A revised plan may be shorter.
    const auto& step = plan.steps[position];
    if (!is_review_step(step) || !step.is_completed()) continue;
    auto revised = extract_plan_update_from_review(step.outcome, plan);
    if (!revised) continue;
    plan = std::move(*revised);
    LOG.info("[runner] Plan updated by plan_review step");
  }
}

}  // namespace

PlanRun execute_todo_plan(const Run& run, TodoPlan& plan) {
  log_plan_start(run, plan);
  PlanRun outcome;
  while (!run.stop.stop_requested()) {
    const auto batch = ready_steps(plan);
    if (batch.empty()) {
      log_plan_end(run, plan, outcome.credits);
      return outcome;
    }
    if (!run_batch(run, plan, batch, outcome.credits)) {
      emit_plan_progress(run, plan);
      break;
    }
    apply_reviews(plan, batch);
    emit_plan_progress(run, plan);
    if (inject_review_step(run, plan)) emit_plan_progress(run, plan);
    if (std::ranges::any_of(plan.steps, &TodoStep::is_waiting))
      base::sleep_for(BATCH_PAUSE, run.stop);
  }
  outcome.stopped = true;
  return outcome;
}

}  // namespace velmar_desktop::agent::runner
