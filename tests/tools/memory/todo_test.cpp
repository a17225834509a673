#include "tools/memory/todo.h"

#include "support/matchers.h"
#include "support/temp_workspace.h"
#include "tools/memory/todo_plan.h"

namespace {

using namespace support;
using namespace testing;
using namespace velmar_desktop::tools::todo;

constexpr const char* PLAN_FILE = ".velmar/working_memory.md";

struct Todo : Test {
  /// The summary, or the refusal.
  std::string update(const std::vector<std::string>& statuses) const {
    // Steps are numbered from 0, so "Step 1" in an answer is the second status. No priority is
    // sent.
    auto todos = Json::array();
    for (const auto& status : statuses) {
      const auto id = std::to_string(todos.size());
      todos.push_back({{"id", id}, {"content", "Step " + id}, {"status", status}});
    }
    const auto result = TodoUpdate().execute({{"todos", todos}}, {.workspace = ws.root()});
    // A success is JSON from which only the summary is taken; a refusal is plain text and is
    // returned whole.
    return result.is_error ? result.content : base::string_or(json(result.content), "summary");
  }

  TempWorkspace ws;
};

// Skipped steps count as completed, and an empty plan is complete. A failed step gives "Plan
// finished" once nothing is left to do. At most one step may be in progress and at most 20 steps
// are accepted; status words must match exactly, so "Done" is refused.
TEST_F(Todo, APlanIsCheckedAndSummarised) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "All 0 steps completed."},
      {{"completed", "skipped"}, "All 2 steps completed."},
      {{"completed", "failed"}, "Plan finished: 1/2 completed, 1 failed."},
      {{"completed", "pending"}, "1/2 completed."},
      {{"completed", "in_progress"}, "1/2 completed. Current: Step 1"},
      {{"pending", "Done"}, "Invalid plan: Step 1 has invalid status: 'Done'"},
      {{"in_progress", "in_progress"}, "Invalid plan: 2 steps in_progress (max 1)."},
      {std::vector<std::string>(21, "pending"),
       "Invalid plan: Plan too large: 21 steps (max 20). Break into smaller sub-tasks."}};
  for (const auto& [statuses, answer] : cases) EXPECT_EQ(update(statuses), answer);
  // Even the accepted plans have not created the file: a plan is copied only into one that already
  // exists.
  EXPECT_EQ(ws.read(PLAN_FILE), std::nullopt);
}

// The section runs from its heading, where a trailing blank is tolerated, to the next second-level
// heading. Longer or deeper headings do not match, so the plan is then added at the end. A file
// that is not valid UTF-8 keeps its bytes, yet the update itself succeeds.
TEST_F(Todo, ANewPlanReplacesOnlyItsOwnSection) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\n## Active Plan \n- old\n\n## Next\nb",
       "a\n## Active Plan\n- [pending] Step 0 [medium]\n\n## Next\nb"},
      {"## Active Planning\n### Active Plan\nx",
       "## Active Planning\n### Active Plan\nx\n\n## Active Plan\n- [pending] Step 0 [medium]\n"},
      {"not text \xff", "not text \xff"}};
  for (const auto& [before, after] : cases) {
    ws.write(PLAN_FILE, before);
    EXPECT_EQ(update({"pending"}), "0/1 completed.");
    EXPECT_EQ(ws.read(PLAN_FILE), after);
  }
}

// A document tool outweighs the category, and the category outweighs the content. In content,
// "Search" wins over "Excel". Entries that are not strings in the tool list are passed over, and a
// step that is not an object still becomes a reasoning step.
TEST(TodoPlan, StepsAreTypedByCategoryWordsAndTools) {
  const std::pair<const char*, StepType> cases[] = {
      {R"({"category": "research", "content": "a.xlsx"})", StepType::Research},
      {R"({"category": "create", "content": "Search a passWORD"})", StepType::Document},
      {R"({"content": "Search Excel"})", StepType::Research},
      {R"({"content": "Financial Model"})", StepType::Document},
      {R"({"content": "A document"})", StepType::Reasoning},
      {R"({"category": "research", "tools_needed": [1, "document_edit"]})", StepType::Document},
      {"7", StepType::Reasoning}};
  for (const auto& [step, type] : cases) {
    EXPECT_EQ(parse_plan({{"todos", Json::array({json(step)})}})->steps.at(0).step_type, type)
        << step;
  }
}

// The outcome follows a finished or failed step after a colon. Skipping is a separate flag that
// takes precedence over the default pending status.
TEST(TodoPlan, TheSummaryTellsEachStepsStateUntilThePlanIsOver) {
  TodoPlan plan{{{.content = "a", .status = StepStatus::Completed, .outcome = "made"},
                 {.content = "b", .status = StepStatus::Failed, .outcome = "broke"},
                 {.content = "c", .status = StepStatus::InProgress},
                 {.content = "d"},
                 {.content = "e", .skipped = true}}};
  EXPECT_EQ(plan.summary(),
            "[done] a: made\n[failed] b: broke\n[running] c\n[pending] d\n[skipped] e");
  EXPECT_EQ(plan_to_todo_update_json(plan)["summary"], plan.summary());

  // Turns the running and the pending step into skipped ones, while finished and failed steps keep
  // their state and outcome.
  plan.skip_unfinished();
  EXPECT_EQ(plan.summary(),
            "[done] a: made\n[failed] b: broke\n[skipped] c\n[skipped] d\n[skipped] e");
}

TEST(TodoPlan, TheFullOutputCutsEachResultByItsKind) {
  const std::string filler(9000, 'x');
  // The number is how many bytes of the result remain. The research heading line is dropped,
  // leaving "abc". A table marker raises the limit for reasoning from 3000 to 8000, but a result
  // that reports a written file stays at 2000 even with that marker.
  const std::tuple<StepType, std::string, std::size_t> cases[] = {
      {StepType::Research, "Research complete for 'k'\nabc", 3},
      {StepType::Research, filler, 4000},
      {StepType::Reasoning, filler, 3000},
      {StepType::Reasoning, "|---|" + filler, 8000},
      {StepType::Document, R"(|---|"status":"file_written")" + filler, 2000}};
  for (const auto& [type, result, kept] : cases) {
    const TodoPlan plan{
        {{.step_type = type, .status = StepStatus::Completed, .outcome = result}, {}}};
    // An empty step title leaves `## ` and a line break, 4 bytes. The second, pending step adds
    // nothing.
    EXPECT_EQ(plan.full_output().size(), std::string("## \n").size() + kept);
  }
}

}  // namespace
