#pragma once

#include "agent/stream_result.h"
#include "tools/tool.h"

namespace velmar_desktop::agent::runner {

/// One search in one attempt; `input` is that of the `web_search` tool.
tools::ToolResult execute_web_search_direct(const backend::Client& client, const Json& input,
                                            std::stop_token stop);

/// Runs the searches of `input` together, has them summarised, and keeps the summary as a note.
tools::ToolResult execute_research_direct(const backend::Client& client, const fs::path& workspace,
                                          const Json& input, std::stop_token stop);

/// For each call of a reply, its result if a batch has produced one.
using PrecomputedResults = std::vector<std::optional<tools::ToolResult>>;

/// The positions of the calls that `belongs` picks. Empty for fewer than two: those are no batch.
std::vector<std::size_t> find_batch(std::span<const types::ToolUseBlock> calls,
                                    bool (*belongs)(const types::ToolUseBlock&));
bool is_web_search(const types::ToolUseBlock& call);
bool spawns_research(const types::ToolUseBlock& call);

}  // namespace velmar_desktop::agent::runner
