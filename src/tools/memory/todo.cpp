/*
 * Takes a plan as a JSON array of steps, rejects it at the first broken rule, and answers with the
 * same list plus counts and a progress sentence. Data runs one way: validate checks the array,
 * Progress counts it and keeps the running step, and the log line, the sentence and the JSON
 * answer all read from that one Progress. While no step has finished, the plan is also written as
 * a Markdown section into the active-plan state file. The code here keeps no plan between calls,
 * so each call must bring the whole list.
 */
#include "tools/memory/todo.h"

#include <algorithm>
#include <set>

#include "base/log.h"
#include "base/text.h"
#include "embedded/tools/todo_update.json.h"
#include "tools/memory/todo_plan.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::todo {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::todo");
constexpr std::size_t MAX_STEPS = 20;
// Both the text written for a new plan and the line searched for in the old file. If the two
// differed, each new plan would be appended instead of replacing the last one.
constexpr std::string_view PLAN_HEADING = "## Active Plan";

using Entries = std::span<const Json>;

std::size_t count_status(Entries todos, std::string_view status) {
  return std::ranges::count_if(
      todos, [&](const Json& entry) { return base::get_string(entry, "status") == status; });
}

// Step numbers in the messages are array positions counted from 0, so a fault in the second entry
// is reported as step 1.
Result<> validate(Entries todos) {
  if (todos.size() > MAX_STEPS) {
    return fail("Plan too large: {} steps (max {}). Break into smaller sub-tasks.", todos.size(),
                MAX_STEPS);
  }
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < todos.size(); ++i) {
    const auto id = base::get_string(todos[i], "id");
    if (!id) return fail("Step {} missing id.", i);
    if (!ids.insert(*id).second) return fail("Duplicate step ID: {}", *id);
    if (base::string_or(todos[i], "content").empty()) return fail("Step {} has empty content.", i);
    const auto status = base::string_or(todos[i], "status");
    if (!base::is_one_of(status, {"pending", "in_progress", "completed", "failed", "skipped"})) {
      return fail("Step {} has invalid status: '{}'", i, status);
    }
  }
  // Progress keeps just the first running step, so a second one would be missing from the summary
  // and from active_tier.
  const auto running = count_status(todos, "in_progress");
  if (running > 1) return fail("{} steps in_progress (max 1).", running);
  return {};
}

struct Progress {
  explicit Progress(Entries todos)
      : total(todos.size()),
        completed(count_status(todos, "completed")),
        failed(count_status(todos, "failed")),
        skipped(count_status(todos, "skipped")),
        current(step_in_progress(todos)) {}

  std::size_t finished() const { return completed + failed + skipped; }

  // A running step decides the sentence before the counts do. With 4 steps, 2 completed, 1 failed
  // and 1 pending, finished() is 3 and the text is "2/4 completed."; when the pending one
  // completes too, it is "Plan finished: 3/4 completed, 1 failed."
  std::string text() const {
    if (const auto doing = base::first_string(current, {"activeForm", "content"})) {
      return fmt::format("{}/{} completed. Current: {}", completed, total, *doing);
    }
    if (finished() < total) return fmt::format("{}/{} completed.", completed, total);
    if (failed == 0) return fmt::format("All {} steps completed.", total);
    return fmt::format("Plan finished: {}/{} completed, {} failed.", completed, total, failed);
  }

  std::size_t total;
  std::size_t completed;
  std::size_t failed;
  std::size_t skipped;
  Json current;
};

/// `text` with `section` in place of its plan section, or at its end.
std::string with_plan_section(std::string_view text, std::string_view section) {
  for (const auto line : base::lines(text)) {
    if (base::trim_end(line) != PLAN_HEADING) continue;
    // Each line is a view into `text`, so the distance between the two pointers is the byte offset
    // of the heading.
    const std::size_t start = line.data() - text.data();
    // The search needs a newline before "## ", so it cannot match the heading at `start` itself.
    // With no later heading, find gives npos and min turns that into the end of the text. The
    // newline that was found stays in the kept part and leaves a blank line after the section.
    const auto end = std::min(text.find("\n## ", start), text.size());
    return fmt::format("{}{}{}", text.substr(0, start), section, text.substr(end));
  }
  return fmt::format("{}\n\n{}", text, section);
}

/// The record is a courtesy: the plan stands also when it cannot be written.
void record_new_plan(const fs::path& root, Entries todos) {
  std::vector<std::string> tiers;
  auto section = fmt::format("{}\n", PLAN_HEADING);
  for (const auto& entry : todos) {
    tiers.push_back(base::string_or(entry, "tier", DEFAULT_TIER));
    section += fmt::format("- [{}] {} [{}]\n", base::string_or(entry, "status"),
                           base::string_or(entry, "content"), tiers.back());
  }
  LOG.info("[todo] Plan created: {} steps, tiers: [{}]", todos.size(), base::join(tiers, ", "));
  workspace::update_state_file(
      root, workspace::active_plan_path(root),
      [&](const std::string& text) { return with_plan_section(text, section); });
}

}  // namespace

Json step_in_progress(std::span<const Json> todos) {
  for (const auto& entry : todos) {
    if (base::get_string(entry, "status") == "in_progress") return entry;
  }
  return {};
}

Json TodoUpdate::definition() const {
  return load_definition(embedded::tools_todo_update_json);
}

ToolResult TodoUpdate::execute(const Json& input, const ToolContext& context) const {
  const auto& list = base::member(input, "todos");
  if (!list.is_array()) return fail("todos must be an array");
  const auto todos = base::as_array(list);
  TRY(with_context(validate(todos), "Invalid plan"));

  const Progress progress(todos);
  // Borrowed from progress.current, so `progress` must live as long as `active` is used.
  const auto active = base::get_string(progress.current, "content");
  LOG.info("[todo] Plan update: {}/{} completed, {} failed, {} skipped. {}", progress.completed,
           progress.total, progress.failed, progress.skipped,
           active ? fmt::format("Active: {}", *active) : "");
  // An empty plan has no finished step either, hence the first test. Until a step finishes, each
  // update rewrites the section, also when a step is already running.
  if (!todos.empty() && progress.finished() == 0) record_new_plan(context.workspace, todos);

  return ToolResult::success(
      base::dump(Json{{"todos", list},
                      {"summary", progress.text()},
                      {"progress",
                       {{"total", progress.total},
                        {"completed", progress.completed},
                        {"failed", progress.failed},
                        {"skipped", progress.skipped}}},
                      {"active_tier", base::string_or(progress.current, "tier", DEFAULT_TIER)}}));
}

}  // namespace velmar_desktop::tools::todo
