#include "runner/turn/batches.h"

namespace velmar_desktop::agent::runner {
namespace {

using types::ToolUseBlock;

struct BatchKind {
  std::string_view log_tag;
  std::string_view name;
  bool (*belongs)(const ToolUseBlock&);
  tools::ToolResult (*execute)(const Run&, const Json& input);
};

constexpr BatchKind KINDS[] = {
    {"Opt 1", "web_search", is_web_search,
     [](const Run& run, const Json& input) {
       return execute_web_search_direct(run.client, input, run.stop);
     }},
    {"Opt 1b", "research_worker", spawns_research,
     [](const Run& run, const Json& input) {
       return execute_research_direct(run.client, run.request.workspace, input, run.stop);
     }},
};

}  // namespace

Result<PrecomputedResults> run_parallel_batches(Run& run, std::span<const ToolUseBlock> calls) {
  PrecomputedResults results(calls.size());
  for (const auto& kind : KINDS) {
    const auto batch = find_batch(calls, kind.belongs);
    if (batch.empty()) continue;
    run.log.debug("[agent] {}: executing {} {} calls in parallel", kind.log_tag, batch.size(),
                  kind.name);
    const auto start = base::now();
    base::parallel_for(batch.size(), batch.size(), [&](std::size_t i) {
      results[batch[i]] = kind.execute(run, calls[batch[i]].input);
    });
    if (run.stop.stop_requested()) return std::unexpected(CANCELLED);

    const auto duration_ms = base::millis_since(start);
    run.log.debug("[agent] {}: parallel {} complete in {}ms", kind.log_tag, kind.name, duration_ms);
    run.trace_turn(fmt::format("parallel_{}", kind.name),
                   {{"count", batch.size()}, {"duration_ms", duration_ms}});
  }
  return results;
}

}  // namespace velmar_desktop::agent::runner
