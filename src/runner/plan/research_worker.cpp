/*
 * Researches a list of queries: it searches them in parallel, merges the answers and their
 * sources, has the backend summarize them and stores the summary with its sources as a note. One
 * successful search is enough to go on, and a missing summary is replaced by raw results. The
 * single web search used for each query can also be called by itself, and small helpers pick out
 * tool calls that can be handled as a batch.
 */
#include "runner/plan/research_worker.h"

#include <algorithm>

#include "backend/search.h"
#include "base/text.h"
#include "runner/run_log.h"
#include "tools/memory/working_memory.h"

namespace velmar_desktop::agent::runner {
namespace {

using tools::ToolResult;

constexpr std::size_t MAX_QUERIES = 8;
// Running into this limit costs only the summary, since `summarize` then falls back to the raw
// text.
constexpr std::chrono::seconds SUMMARY_LIMIT{60};
constexpr std::size_t RAW_SUMMARY_BYTES = 4000;

struct Source {
  std::string title;
  std::string url;
};

/// What the searches of one worker found.
struct Gathered {
  std::string text;
  /// One for each url.
  std::vector<Source> sources;
  std::size_t succeeded = 0;
};

// Expects "- title (url)". The last " (" is the split, so "- Prices (EU) (U)", with U a url, gives
// the title "Prices (EU)". A missing closing bracket is tolerated; a missing "- " yields nothing.
std::optional<Source> read_source(std::string_view line) {
  const auto entry = base::strip_prefix(base::trim(line), "- ").value_or("");
  const auto split = entry.rfind(" (");
  if (split == std::string_view::npos) return std::nullopt;
  const auto rest = entry.substr(split + 2);
  const auto url = base::strip_suffix(rest, ")").value_or(rest);
  if (!url.starts_with("http")) return std::nullopt;
  return Source{std::string(entry.substr(0, split)), std::string(url)};
}

void collect_sources(std::string_view answer, std::vector<Source>& sources) {
  const auto marker = answer.find(backend::SOURCES_MARKER);
  if (marker == std::string_view::npos) return;
  for (const auto line : base::lines(answer.substr(marker + backend::SOURCES_MARKER.size()))) {
    auto source = read_source(line);
    // The list is shared by all queries of the worker, so a url found twice keeps the title it was
    // first seen with.
    if (source && std::ranges::count(sources, source->url, &Source::url) == 0)
      sources.push_back(std::move(*source));
  }
}

Gathered search_all(const backend::Client& client, const std::vector<std::string>& queries,
                    const Json& input, const std::stop_token& stop) {
  // One slot per query, made in advance: each task writes only its own, so no lock is needed, and
  // the merge below follows the order of the queries, not of their completion.
  std::vector<ToolResult> answers(queries.size());
  base::parallel_for(queries.size(), queries.size(), [&](std::size_t i) {
    const Json search = {{"query", queries[i]},
                         {"date_range", base::member(input, "date_range")},
                         {"site", base::member(input, "site")}};
    answers[i] = execute_web_search_direct(client, search, stop);
  });

  Gathered found;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto& answer = answers[i];
    // A failed query keeps its heading, so the summary request shows the gap.
    found.text += fmt::format("## Query: \"{}\"\n{}\n\n", queries[i],
                              answer.is_error ? "[Search failed]" : answer.content);
    if (answer.is_error) continue;
    ++found.succeeded;
    collect_sources(answer.content, found.sources);
  }
  return found;
}

/// The backend's summary, or else the beginning of what was found.
std::string summarize(const backend::Client& client, Json request, const Gathered& found,
                      std::stop_token stop) {
  request["text"] = found.text;
  request["sources"] = Json::array();
  for (const auto& source : found.sources)
    request["sources"].push_back({{"title", source.title}, {"url", source.url}});

  const auto reply = client.post("/api/research-summarize", request,
                                 {.timeout = SUMMARY_LIMIT, .stop = std::move(stop)});
  // No reply, another status, an unreadable body and an empty summary all lead to the raw text, so
  // the caller gets something to store in each case.
  if (reply && reply->status == 200) {
    auto summary = base::string_or(reply->json().value_or(Json()), "summary");
    if (!summary.empty()) return summary;
    LOG.warn("[runner] Research summarize returned empty, using raw results");
  }
  return std::string(base::cut_bytes(found.text, RAW_SUMMARY_BYTES));
}

// Built from the collected sources, so the note lists them whether or not the summary mentions
// them.
std::string sources_section(const std::vector<Source>& sources) {
  std::string text = sources.empty() ? "" : "\n\n## Sources\n";
  for (const auto& source : sources) text += fmt::format("- [{}]({})\n", source.title, source.url);
  return text;
}

}  // namespace

ToolResult execute_web_search_direct(const backend::Client& client, const Json& input,
                                     std::stop_token stop) {
  const auto request = TRY(backend::search_request(input));
  const auto reply =
      TRY(with_context(backend::post_search(client, request, std::move(stop)), "Search failed"));
  const auto answer = reply.json();
  // Checked before the parse result, so that an error reply with an unreadable body is still
  // reported as a search error, with the message "unknown".
  if (reply.status != 200) {
    return fail("Search error: {}", base::string_or(base::member(answer.value_or(Json()), "error"),
                                                    "message", "unknown"));
  }
  if (!answer) return fail("Search failed: {}", answer.error());
  return ToolResult::success(backend::render_search_answer(*answer, ""));
}

ToolResult execute_research_direct(const backend::Client& client, const fs::path& workspace,
                                   const Json& input, std::stop_token stop) {
  if (!base::member(input, "queries").is_array())
    return fail("Missing required: queries (array of strings)");
  const auto queries = base::get_strings(input, "queries");
  if (queries.empty() || queries.size() > MAX_QUERIES)
    return fail("queries must have 1-{} items", MAX_QUERIES);
  // Trimmed first, so a key of nothing but spaces counts as missing.
  const auto key = base::trim(base::get_string(input, "key").value_or(""));
  if (key.empty()) return fail("Missing required: key (string)");

  const auto found = search_all(client, queries, input, stop);
  // Comes before the check for successes, as searches cut short by a stop could otherwise be
  // reported as failed.
  if (stop.stop_requested()) return std::unexpected(CANCELLED);
  if (found.succeeded == 0) return fail("All search queries failed");

  Json request = {{"queries", queries}, {"key", key}};
  if (const auto language = base::get_string(input, "language")) request["language"] = *language;
  const auto note =
      summarize(client, std::move(request), found, stop) + sources_section(found.sources);
  // The summary request may have taken a while; a stop seen here leaves no note behind.
  if (stop.stop_requested()) return std::unexpected(CANCELLED);

  const auto stored = tools::working_memory::write_note(workspace, key, note);
  // The number is that of the successful queries, not of the urls. A note that could not be stored
  // is not an error, because its text is returned here anyway.
  return ToolResult::success(
      fmt::format("Research complete for '{}': {} sources searched, summary {} to memory.\n\n{}",
                  key, found.succeeded, stored ? "written" : "could not be written", note));
}

// Gives ascending indices into `calls`. For web_search, file_read, web_search with `is_web_search`
// that is 0 and 2. A lone match gives an empty list, since one call makes no batch.
std::vector<std::size_t> find_batch(std::span<const types::ToolUseBlock> calls,
                                    bool (*belongs)(const types::ToolUseBlock&)) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (belongs(calls[i])) positions.push_back(i);
  }
  if (positions.size() == 1) positions.clear();
  return positions;
}

bool is_web_search(const types::ToolUseBlock& call) {
  return call.name == "web_search";
}

// A call without a mode does not match, because an absent value never equals "research".
bool spawns_research(const types::ToolUseBlock& call) {
  return call.name == "spawn_subagent" && base::get_string(call.input, "mode") == "research";
}

}  // namespace velmar_desktop::agent::runner
