/*
 * Answers a query with numbered passages from the semantic chunk index. `execute` checks the query
 * and the engine before it resolves the path, then hands the search to the engine and formats each
 * hit with `passage_text`. A failed search is a failure, but a search without hits is a success
 * with an explanation.
 */
#include "tools/search/doc_deep_search.h"

#include "base/text.h"
#include "search/engine.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools::doc_deep_search {
namespace {

constexpr std::uint64_t DEFAULT_LIMIT = 10;
constexpr std::size_t SHOWN_CHARS = 400;

std::string passage_text(std::size_t number, const search::indexer::ChunkSearchResult& hit) {
  // The cut counts characters, while the later size comparison is in bytes; it only tells whether
  // anything was cut off, which adds the dots.
  const auto shown = base::cut_chars(hit.content, SHOWN_CHARS);
  auto text = fmt::format("{}. [{}]{}{} (score: {:.2f}, {} tokens)\n{}{}\n", number, hit.file_path,
                          hit.heading_path.empty() ? "" : " > ", hit.heading_path, hit.score,
                          hit.token_count, shown, shown.size() < hit.content.size() ? "..." : "");
  // The hint names just the innermost heading: "Report > Costs > Travel" gives
  // sections=["Travel"]. Quoting as JSON keeps quotes and backslashes in names intact.
  if (!hit.heading_path.empty()) {
    text += fmt::format("   -> Read more: doc_section(path={}, sections=[{}])\n",
                        base::json_quote(hit.file_path),
                        base::json_quote(base::split(hit.heading_path, " > ").back()));
  }
  return text + "\n";
}

}  // namespace

ToolResult DocDeepSearch::execute(const Json& input, const ToolContext& context) {
  const auto query = base::string_or(input, "query");
  if (query.empty()) return fail("Missing or empty 'query' parameter.");
  if (!context.search_engine) {
    return fail("Semantic search not available. The search index may still be building.");
  }
  // Without "file" the search covers the whole workspace.
  const auto within = TRY(validate_path(base::string_or(input, "file", "."), context.workspace));
  const auto hits = context.search_engine->search_chunks(
      query, base::get_u64(input, "limit").value_or(DEFAULT_LIMIT), within.path,
      context.cancel_token);
  if (!hits) {
    return fail("Chunk search failed: {}. The chunks index may not be built yet.", hits.error());
  }
  if (hits->empty()) {
    return ToolResult::success(
        "No matching passages found. The document chunk index may still be building, or no "
        "documents match your query.");
  }

  auto text = fmt::format("Found {} matching passages:\n\n", hits->size());
  for (std::size_t i = 0; i < hits->size(); ++i) text += passage_text(i + 1, (*hits)[i]);
  return ToolResult::success(std::move(text));
}

}  // namespace velmar_desktop::tools::doc_deep_search
