#pragma once

#include "base/json.h"

namespace velmar_desktop::tools::todo {

inline constexpr std::string_view DEFAULT_TIER = "medium";

enum class StepType { Research, Reasoning, Document };
enum class StepStatus { Pending, InProgress, Completed, Failed };

std::string_view name_of(StepType type);

struct TodoStep {
  bool is_waiting() const { return status == StepStatus::Pending && !skipped; }
  bool is_completed() const { return status == StepStatus::Completed; }
  bool is_failed() const { return status == StepStatus::Failed; }

  std::string id;
  std::string content;
  std::string activeForm;
  std::string tier;
  std::vector<std::string> dependsOn;
  std::vector<std::string> tools_needed;
  std::vector<std::string> queries;
  std::optional<std::string> file_path;
  StepType step_type = StepType::Reasoning;

  StepStatus status = StepStatus::Pending;
  /// The result of a completed step, or the error of a failed one.
  std::string outcome;
  /// It stays pending, but is never run and holds no other step up.
  bool skipped = false;
};

struct TodoPlan {
  /// The results of the finished steps, each cut to what the final answer needs.
  std::string full_output() const;
  /// One line for each step, with its state.
  std::string summary() const;
  /// Once the plan is over, what has not finished was skipped.
  void skip_unfinished();
  std::size_t count(StepStatus status) const;

  std::vector<TodoStep> steps;
};

/// Reads "todos" leniently, and checks nothing. None when there is no step.
std::optional<TodoPlan> parse_plan(const Json& input);

StepType detect_step_type(std::string_view category, std::string_view content);

/// The names of the tools that the step is offered.
std::vector<std::string> effective_tools(const TodoStep& step);

/// A step's result cut to `limit` bytes, `marker` after the cut. A result that ends with the line
/// of a model call that its time cut off keeps that line at its end: the model and the user would
/// take the step's work for finished.
std::string shortened_result(std::string_view result, std::size_t limit,
                             std::string_view marker = "");

/// The plan as the window shows it: in the shape of an answer of `todo_update`.
Json plan_to_todo_update_json(const TodoPlan& plan);

}  // namespace velmar_desktop::tools::todo
