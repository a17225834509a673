/*
 * Turns the JSON of a plan into typed steps and turns those steps back into text or JSON.
 * parse_plan builds each step, choosing its type from its tools, category and wording; that type
 * later decides which tools it is offered by default and how much of its result full_output keeps.
 * The other outputs, summary and plan_to_todo_update_json, cut completed results to a short brief.
 * All cutting goes through shortened_result, so the closing line of a model call that ran out of
 * time survives in each of them.
 */
#include "tools/memory/todo_plan.h"

#include <algorithm>
#include <array>
#include <ranges>
#include <utility>

#include "agent/llm.h"
#include "base/text.h"

namespace velmar_desktop::tools::todo {
namespace {

constexpr std::size_t BRIEF_RESULT_BYTES = 200;
constexpr std::size_t RESEARCH_OUTPUT_BYTES = 4000;
constexpr std::size_t FILE_OUTPUT_BYTES = 2000;
constexpr std::size_t TABLE_OUTPUT_BYTES = 8000;
constexpr std::size_t OTHER_OUTPUT_BYTES = 3000;

bool needs(const TodoStep& step, std::string_view tool) {
  return std::ranges::count(step.tools_needed, tool) > 0;
}

// Only "failed" and "completed" change the state: a step read as "in_progress", or with an unknown
// status, comes back as Pending and so counts as waiting again.
TodoStep parse_step(const Json& entry) {
  TodoStep step{
      .id = base::string_or(entry, "id"),
      .content = base::string_or(entry, "content"),
      .activeForm = std::string(base::first_string(entry, {"activeForm", "result"}).value_or("")),
      .tier = base::string_or(entry, "tier", DEFAULT_TIER),
      .dependsOn = base::get_strings(entry, "dependsOn"),
      .tools_needed = base::get_strings(entry, "tools_needed"),
      .queries = base::get_strings(entry, "queries"),
      .file_path = std::optional<std::string>(base::get_string(entry, "file_path"))};
  // A document tool outranks the category and the wording: a step of category "research" that
  // needs document_edit is still a Document.
  step.step_type = needs(step, "document_edit") || needs(step, "document_create")
                       ? StepType::Document
                       : detect_step_type(base::string_or(entry, "category"), step.content);

  const auto status = base::get_string(entry, "status");
  step.skipped = status == "skipped";
  if (status == "failed") {
    step.status = StepStatus::Failed;
    step.outcome = base::string_or(entry, "error", "unknown");
  } else if (status == "completed") {
    step.status = StepStatus::Completed;
    step.outcome = base::string_or(entry, "result");
  }
  return step;
}

// The order matters: a research result gets 4000 bytes even when it holds a table, and a result
// that reports a written or edited file gets 2000 before tables are looked for. The status texts
// match only JSON without a space after the colon.
std::size_t output_limit(StepType type, std::string_view result) {
  if (type == StepType::Research) return RESEARCH_OUTPUT_BYTES;
  if (base::contains_any(result, {R"("status":"file_written")", R"("status":"file_edited")"})) {
    return FILE_OUTPUT_BYTES;
  }
  return base::contains_any(result, {"| --- |", "|---|"}) ? TABLE_OUTPUT_BYTES : OTHER_OUTPUT_BYTES;
}

std::string output_of(const TodoStep& step) {
  std::string_view result = step.outcome;
  // Drops the opening line of a research result, but only when more text follows; a result of that
  // one line alone is kept. The limit is then applied to what remains.
  if (result.starts_with("Research complete for") && result.contains('\n')) base::take_line(result);
  return shortened_result(result, output_limit(step.step_type, result));
}

std::string summary_line(const TodoStep& step) {
  if (step.is_completed()) {
    return fmt::format("[done] {}: {}", step.content,
                       shortened_result(step.outcome, BRIEF_RESULT_BYTES));
  }
  // Errors are shown whole here, unlike results.
  if (step.is_failed()) return fmt::format("[failed] {}: {}", step.content, step.outcome);
  if (step.skipped) return "[skipped] " + step.content;
  return (step.status == StepStatus::InProgress ? "[running] " : "[pending] ") + step.content;
}

Json step_to_json(const TodoStep& step) {
  // Indexed by the value of StepStatus, so the order must follow the enum. A new state without a
  // name here makes at() throw instead of reading past the end.
  constexpr std::array STATUSES = {"pending", "in_progress", "completed", "failed"};
  Json entry = {{"id", step.id},
                {"content", step.content},
                {"status", STATUSES.at(std::to_underlying(step.status))},
                {"tier", step.tier}};
  if (!step.activeForm.empty()) entry["activeForm"] = step.activeForm;
  if (step.is_completed()) entry["result"] = shortened_result(step.outcome, BRIEF_RESULT_BYTES);
  if (step.is_failed()) entry["error"] = step.outcome;
  return entry;
}

}  // namespace

std::string_view name_of(StepType type) {
  // In the order of StepType, which is the index.
  constexpr std::array NAMES = {"Research", "Reasoning", "Document"};
  return NAMES.at(std::to_underlying(type));
}

std::string TodoPlan::full_output() const {
  std::vector<std::string> blocks;
  for (const auto& step : steps) {
    if (step.is_completed()) {
      blocks.push_back(fmt::format("## {}\n{}", step.content, output_of(step)));
    } else if (step.is_failed()) {
      blocks.push_back(fmt::format("## {} [FAILED]\n{}", step.content, step.outcome));
    }
  }
  return base::join(blocks, "\n\n");
}

std::string TodoPlan::summary() const {
  return base::join(steps | std::views::transform(summary_line), "\n");
}

// A step that was still running is flagged too. The status itself does not change, so
// count(StepStatus::Pending) still includes the skipped steps that were pending.
void TodoPlan::skip_unfinished() {
  for (auto& step : steps)
    step.skipped = step.skipped || !(step.is_completed() || step.is_failed());
}

std::size_t TodoPlan::count(StepStatus status) const {
  return std::ranges::count(steps, status, &TodoStep::status);
}

std::optional<TodoPlan> parse_plan(const Json& input) {
  TodoPlan plan;
  for (const auto& entry : base::get_array(input, "todos")) plan.steps.push_back(parse_step(entry));
  if (plan.steps.empty()) return std::nullopt;
  return plan;
}

// The first matching rule wins, so strong hints come before weak ones. "Search prices for
// report.xlsx" is a Document under category "create", but Research under an empty category,
// because the search words are tested before the file names. "document" and "word" count only
// under "create".
StepType detect_step_type(std::string_view category, std::string_view content) {
  if (category == "research") return StepType::Research;
  const auto lower = base::to_lower(content);
  const bool names_office_file =
      base::contains_any(lower, {".xlsx", ".docx", "excel", "spreadsheet"});
  if (category == "create" &&
      (names_office_file || base::contains_any(lower, {"document", "word"}))) {
    return StepType::Document;
  }
  if (base::contains_any(lower, {"search", "investigate", "find data", "find information"})) {
    return StepType::Research;
  }
  if (names_office_file || base::contains_any(lower, {"financial model", "investment model"})) {
    return StepType::Document;
  }
  return StepType::Reasoning;
}

std::vector<std::string> effective_tools(const TodoStep& step) {
  if (!step.tools_needed.empty()) {
    auto names = step.tools_needed;
    // A step that may read files can also list them: {"file_read", "calc"} becomes {"file_read",
    // "calc", "file_list"}.
    if (needs(step, "file_read") && !needs(step, "file_list")) names.emplace_back("file_list");
    return names;
  }
  if (step.step_type == StepType::Research) return {"web_search", "web_extract", "memory"};
  if (step.step_type == StepType::Document) return {};
  return {"calc", "file_write", "file_read", "file_list", "show_file", "render_html"};
}

std::string shortened_result(std::string_view result, std::size_t limit, std::string_view marker) {
  const auto line = agent::llm::cut_off_line();
  if (result.size() <= limit || !result.ends_with(line))
    return base::shorten(result, limit, marker);
  // The closing line is taken off before the cut and put back after it, since a plain cut at the
  // end would remove it first.
  result.remove_suffix(line.size());
  const auto tail = "\n\n" + line;
  // The room for the line comes out of the limit: with a limit of 200 and a tail of 42 bytes, the
  // body is cut to 158. A tail as long as the limit or longer leaves 0 for the body instead of
  // wrapping the unsigned difference, and the line is still added whole.
  return base::shorten(result, limit > tail.size() ? limit - tail.size() : 0, marker) + tail;
}

Json plan_to_todo_update_json(const TodoPlan& plan) {
  auto todos = Json::array();
  for (const auto& step : plan.steps) todos.push_back(step_to_json(step));
  return {{"todos", std::move(todos)},
          {"summary", plan.summary()},
          {"progress",
           {{"total", plan.steps.size()},
            {"completed", plan.count(StepStatus::Completed)},
            {"failed", plan.count(StepStatus::Failed)},
            {"skipped", 0}}}};
}

}  // namespace velmar_desktop::tools::todo
