#pragma once

#include "runner/run.h"
#include "tools/memory/todo_plan.h"

namespace velmar_desktop::agent::runner {

bool is_review_step(const tools::todo::TodoStep& step);

/// When the user has interjected, adds a step that revises the plan, and that all others wait for.
/// False when there was nothing to take.
bool inject_review_step(const Run& run, tools::todo::TodoPlan& plan);

/// The plan that a review step submitted, with the results that `current` has already earned.
std::optional<tools::todo::TodoPlan> extract_plan_update_from_review(
    std::string_view output, const tools::todo::TodoPlan& current);

}  // namespace velmar_desktop::agent::runner
