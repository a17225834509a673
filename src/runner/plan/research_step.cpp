/*
 * Turns a research step into web searches and returns the text that comes back as the step's
 * result. Queries come from the caller, else from a model, else the step's own content serves as
 * the single query. The search is announced as a sub-agent, with a start event followed by either
 * an error or a done event under the same id.
 */
#include "runner/plan/research_step.h"

#include <algorithm>

#include "base/date.h"
#include "base/hash.h"
#include "base/record.h"
#include "base/regex.h"
#include "base/text.h"
#include "embedded/prompts/search_queries.txt.h"
#include "runner/plan/research_worker.h"

namespace velmar_desktop::agent::runner {
namespace {

using Queries = std::vector<std::string>;
using types::AgentEvent;

constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::size_t GENERATED_QUERIES = 5;
// Lines outside these bounds are dropped, not cut, which keeps stray fragments and long prose from
// becoming queries.
constexpr std::size_t MIN_QUERY_BYTES = 6;
constexpr std::size_t MAX_QUERY_BYTES = 199;

/// Short, unless two steps would then overwrite each other's note.
std::string note_key(const StepRun& job) {
  const auto short_id = [](const tools::todo::TodoStep& step) {
    return base::cut_bytes(step.id, KEY_ID_BYTES);
  };
  // The count includes the step itself, hence more than 1. Ids "research-a" and "research-b" both
  // shorten to "research", so each step falls back to its full id.
  const bool shared = std::ranges::count(job.plan.steps, short_id(job.step), short_id) > 1;
  return fmt::format("research_{}", shared ? job.step.id : short_id(job.step));
}

Queries choose_queries(const StepRun& job) {
  LOG.info("[runner] Research step has no queries, generating via Gemini Flash");
  auto queries = generate_search_queries(job.run.client, job.step.content, job.run.stop);
  // A failed request and an empty list end the same way, with the step's content as the query.
  if (queries && !queries->empty()) return std::move(*queries);
  LOG.warn("[runner] Query generation failed, using step content as query");
  return {job.step.content};
}

Queries queries_by_line(std::string_view text) {
  // The number goes only if a space follows it: "2) solar panel prices" becomes "solar panel
  // prices", while "3.5 mm jack" stays whole.
  static const base::Regex LIST_MARK(R"(^[*.-]*(?:[0-9]+[.)](?=\s))?)");
  Queries queries;
  for (auto line : base::lines(text)) {
    line = base::trim(line);
    if (const auto mark = LIST_MARK.find(line)) line = base::trim(line.substr(mark->end));
    if (line.size() >= MIN_QUERY_BYTES && line.size() <= MAX_QUERY_BYTES)
      queries.emplace_back(line);
    if (queries.size() == GENERATED_QUERIES) break;
  }
  return queries;
}

}  // namespace

Result<Queries> read_queries(std::string_view text) {
  // Taking the first and last bracket skips prose around the array. Without a '[', `open` is npos,
  // the largest value, and the comparison below fails.
  const auto open = text.find('[');
  const auto close = text.rfind(']');
  if (close != std::string_view::npos && open < close) {
    // A decoded array is returned as it is, even when empty; the length and count limits apply
    // only to the line form.
    if (auto list = base::decode_text<Queries>(text.substr(open, close - open + 1))) return list;
  }
  auto queries = queries_by_line(text);
  if (queries.empty()) return fail("No queries generated");
  return queries;
}

Result<Queries> generate_search_queries(const backend::Client& client, std::string_view task,
                                        std::stop_token stop) {
  const auto prompt =
      base::fill_template(base::trim_end(embedded::prompts_search_queries_txt),
                          {{"year", base::format_local(base::wall_now(), "%Y")}, {"task", task}});
  const Json request = {{"todo_summary", prompt}, {"language_hint", "en"}};
  const auto answer =
      TRY(backend::request_text(client, "plan-response", request, "text", std::move(stop)));
  return read_queries(answer.text);
}

StepResult execute_research_step(const StepRun& job, Queries queries) {
  const auto& run = job.run;
  if (queries.empty()) queries = choose_queries(job);

  const auto run_id = "research_" + base::uuid_v4();
  run.emit(AgentEvent::SubagentStarted{run_id, job.step.content, "research"});
  auto result = execute_research_direct(run.client, run.request.workspace,
                                        {{"queries", queries}, {"key", note_key(job)}}, run.stop);
  if (result.is_error) {
    // The event needs the text before the next line moves it away.
    run.emit(AgentEvent::SubagentError{run_id, result.content});
    return std::unexpected(std::move(result.content));
  }
  run.emit(AgentEvent::SubagentDone{run_id, result.content});
  return ChargedText{std::move(result.content)};
}

}  // namespace velmar_desktop::agent::runner
