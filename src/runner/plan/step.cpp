#include "runner/plan/step.h"

#include <algorithm>
#include <ranges>

#include "base/text.h"
#include "runner/plan/document_step.h"
#include "runner/plan/reasoning_step.h"
#include "runner/plan/research_step.h"

namespace velmar_desktop::agent::runner {
namespace {

using tools::todo::StepType;
using tools::todo::TodoStep;

constexpr int MAX_ATTEMPTS = 2;
constexpr std::chrono::seconds RETRY_PAUSE{2};
constexpr std::size_t MIN_RESEARCH_BYTES = 100;
constexpr std::size_t MIN_REASONING_BYTES = 50;

bool is_file_tool(std::string_view name) {
  return base::is_one_of(name, {"file_read", "file_list", "file_write", "file_delete",
                                "file_search", "workspace_search"});
}

std::string quoted(const std::vector<std::string>& names) {
  return fmt::format("[{}]", base::join(names | std::views::transform(base::json_quote), ", "));
}

/// Only a reasoning step has tools, so a step that needs some which its executor lacks becomes one.
StepType effective_type(const StepRun& job) {
  const auto& step = job.step;
  const auto& needed = step.tools_needed;
  if (needed.empty() || step.step_type == StepType::Reasoning) return step.step_type;
  if (step.step_type == StepType::Document) {
    return std::ranges::count(needed, "document_create") > 0 ? StepType::Document
                                                             : StepType::Reasoning;
  }
  if (std::ranges::any_of(needed, is_file_tool)) {
    LOG.info("[runner] Step {} auto-converted Research->Reasoning (file tools needed: {})", step.id,
             quoted(needed));
    return StepType::Reasoning;
  }
  if (names_connector(job.run, needed)) {
    LOG.info("[runner] Step {} forced Research->Reasoning (connector tools needed: {})", step.id,
             quoted(needed));
    return StepType::Reasoning;
  }
  return StepType::Research;
}

/// Why `output` will not do, if it will not.
std::optional<std::string> verify_step_result(const TodoStep& step, std::string_view output) {
  if (base::is_blank(output)) return "Step produced empty output";
  if (step.step_type == StepType::Research && output.size() < MIN_RESEARCH_BYTES) {
    return "Research result too short -- may not contain useful data";
  }
  if (step.step_type == StepType::Reasoning && output.size() < MIN_REASONING_BYTES &&
      !output.contains("[Tool ")) {
    return "Reasoning output too short";
  }
  return std::nullopt;
}

StepResult retry_research(const StepRun& job) {
  LOG.info("[runner] Research retry: generating new queries via Gemini Flash");
  const auto queries = generate_search_queries(job.run.client, job.step.content, job.run.stop);
  return execute_research_step(job, queries.value_or(std::vector{job.step.content}));
}

StepResult retry_reasoning(StepRun job, std::string_view error) {
  const auto context =
      fmt::format("{}\n\n## Previous attempt failed\nError: {}\nFix the issue and try again.",
                  job.context, error);
  job.context = context;
  return execute_reasoning_step(job);
}

StepResult attempt_step(const StepRun& job, StepType type,
                        const std::optional<std::string>& last_error) {
  if (type == StepType::Document) return execute_document_step(job);
  if (type == StepType::Research)
    return last_error ? retry_research(job) : execute_research_step(job, job.step.queries);
  return last_error ? retry_reasoning(job, *last_error) : execute_reasoning_step(job);
}

}  // namespace

bool names_connector(const Run& run, const std::vector<std::string>& tools) {
  return std::ranges::any_of(tools, [&](const std::string& name) {
    const auto prefix = base::to_lower(name) + "_";
    return std::ranges::any_of(run.routing.connector_tool_names, [&](const std::string& tool) {
      return base::equals_ignore_ascii_case(tool, name) || base::to_lower(tool).starts_with(prefix);
    });
  });
}

StepResult execute_step_with_retry(const StepRun& job) {
  const auto type = effective_type(job);
  const int limit = type == StepType::Document ? 1 : MAX_ATTEMPTS;
  std::optional<std::string> last_error;
  for (int attempt = 1;; ++attempt) {
    auto result = attempt_step(job, type, last_error);
    last_error = result ? verify_step_result(job.step, result->text) : result.error();
    if (!last_error) return result;

    if (result) {
      LOG.warn("[runner] Step {} verification failed (attempt {}): {}", job.step.id, attempt,
               *last_error);
    } else {
      LOG.warn("[runner] Step {} attempt {}/{} failed: {}", job.step.id, attempt, limit,
               *last_error);
    }
    if (attempt == limit) return result;
    if (!result && !base::sleep_for(RETRY_PAUSE, job.run.stop)) return result;
  }
}

}  // namespace velmar_desktop::agent::runner
