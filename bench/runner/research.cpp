/// Whether the searches of a research worker really overlap.

#include "bench/support/measure.h"
#include "runner/plan/research_worker.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"

int main() {
  using namespace velmar_desktop;
  constexpr int RUNS = 11;
  constexpr double MAX_RATIO = 1.25;

  const support::TempWorkspace workspace;
  support::ScriptedModel server;
  // With 200 ms for each answer, eight searches in a row would take at least 1,600 ms, about eight
  // times one search. Overlapping ones stay near 200 ms, and the limit of 1.25 allows about 250.
  server.on("/api/search", {.repeat = true, .body = R"({"text": "found"})", .delay_ms = 200});
  server.always("/api/research-summarize", {{"summary", "Found."}});
  const backend::Client client{server.url(), "t"};
  const Json eight = {{"queries", std::vector<std::string>(8, "q")}, {"key", "k"}};

  bool failed = false;
  const auto one_ms = bench::median_ms(RUNS, [&] {
    failed |= agent::runner::execute_web_search_direct(client, {{"query", "q"}}, {}).is_error;
  });
  const auto eight_ms = bench::median_ms(RUNS, [&] {
    const auto result = agent::runner::execute_research_direct(client, workspace.root(), eight, {});
    // A run that lost some of its searches could look fast, so all eight must be counted in the
    // result.
    failed |= !result.content.contains("8 sources searched");
  });
  if (failed) return 1;
  bench::report_ratio({"research with eight searches", eight_ms}, {"one search", one_ms},
                      MAX_RATIO);
}
