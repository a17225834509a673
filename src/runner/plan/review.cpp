#include "runner/plan/review.h"

#include <algorithm>

#include "base/hash.h"
#include "base/text.h"
#include "embedded/prompts/plan_review.txt.h"

namespace velmar_desktop::agent::runner {
namespace {

using tools::todo::TodoPlan;
using tools::todo::TodoStep;

constexpr std::string_view REVIEW_PREFIX = "plan_review_";
constexpr std::size_t REVIEW_ID_DIGITS = 8;
constexpr std::string_view PLAN_ECHO = "[Tool todo_update]: ";
constexpr std::size_t LOGGED_COMMENT_BYTES = 80;

std::vector<std::string> take_comments(const Run& run) {
  std::vector<std::string> comments;
  while (auto interjection = run.interjections.try_pop()) {
    LOG.info("[runner] Interjection during plan: {}",
             base::cut_bytes(interjection->message, LOGGED_COMMENT_BYTES));
    run.emit(types::AgentEvent::InterjectionReceived{interjection->user_message_id});
    comments.push_back(std::move(interjection->message));
  }
  return comments;
}

TodoStep review_step(const TodoPlan& plan, const std::vector<std::string>& comments) {
  std::vector<std::string> completed;
  std::vector<std::string> pending;
  for (const auto& step : plan.steps) {
    if (step.is_completed()) completed.push_back("- [done] " + step.content);
    if (step.is_waiting())
      pending.push_back(fmt::format("- [pending] {} (id: {})", step.content, step.id));
  }
  return {.id = fmt::format("{}{}", REVIEW_PREFIX, base::uuid_v4().substr(0, REVIEW_ID_DIGITS)),
          .content = base::fill_template(base::trim_end(embedded::prompts_plan_review_txt),
                                         {{"comments", base::join(comments, "\n\n")},
                                          {"completed", base::join(completed, "\n")},
                                          {"pending", base::join(pending, "\n")}}),
          .activeForm = "Review user feedback and adjust plan",
          .tier = "light",
          .tools_needed = {"todo_update", "memory"}};
}

/// `text` up to the brace that closes its first object.
std::string_view first_object(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      in_string = !in_string;
    } else if (in_string) {
      if (c == '\\') ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return text.substr(0, i + 1);
    }
  }
  return text;
}

}  // namespace

bool is_review_step(const TodoStep& step) {
  return step.id.starts_with(REVIEW_PREFIX);
}

bool inject_review_step(const Run& run, TodoPlan& plan) {
  const auto comments = take_comments(run);
  if (comments.empty()) return false;
  auto review = review_step(plan, comments);
  for (auto& step : plan.steps) {
    if (step.is_waiting()) step.dependsOn.push_back(review.id);
  }
  plan.steps.push_back(std::move(review));
  LOG.info("[runner] Injected plan_review step for {} interjection(s)", comments.size());
  return true;
}

std::optional<TodoPlan> extract_plan_update_from_review(std::string_view output,
                                                        const TodoPlan& current) {
  const auto echo = output.find(PLAN_ECHO);
  if (echo == std::string_view::npos) return std::nullopt;
  const auto answer = base::parse_json(first_object(output.substr(echo + PLAN_ECHO.size())));
  auto revised = tools::todo::parse_plan(answer.value_or(Json()));
  if (!revised) return std::nullopt;

  for (auto& step : revised->steps) {
    const auto earlier = std::ranges::find(current.steps, step.id, &TodoStep::id);
    if (earlier == current.steps.end() || !earlier->is_completed()) continue;
    step.status = earlier->status;
    step.outcome = earlier->outcome;
  }
  return revised;
}

}  // namespace velmar_desktop::agent::runner
