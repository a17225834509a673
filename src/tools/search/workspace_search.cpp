/*
 * Sends one search request to one of several search tools. `execute` gathers the common fields
 * into a `Request` and picks a route by "mode"; a missing or unknown mode leaves the choice to
 * `auto_route`. Each route rebuilds the input under the parameter names that its tool expects,
 * except for grep, which takes the original input.
 */
#include "tools/search/workspace_search.h"

#include "base/text.h"
#include "embedded/tools/workspace_search.json.h"
#include "search/profile.h"
#include "tools/documents/doc_corpus_search.h"
#include "tools/documents/doc_search.h"
#include "tools/search/doc_deep_search.h"
#include "tools/search/text_search.h"

namespace velmar_desktop::tools::workspace_search {
namespace {

constexpr std::uint64_t DEFAULT_RESULTS = 10;
constexpr std::uint64_t DEFAULT_CORPUS_RESULTS = 5;

// Holds a reference to the input and a view for the path, so it must not outlive the input of the
// call.
struct Request {
  // The fallback differs by route, as a search over chosen documents defaults to fewer results.
  std::uint64_t max_results_or(std::uint64_t fallback) const {
    return base::get_u64(input, "max_results").value_or(fallback);
  }

  const Json& input;
  std::string query;
  bool is_file_scope;
  std::optional<std::string_view> path;
};

ToolResult route_to_doc_search(const Request& request, const ToolContext& context) {
  return doc_search::DocSearch::execute({{"path", base::member(request.input, "path")},
                                         {"query", request.query},
                                         {"max_results", request.max_results_or(DEFAULT_RESULTS)}},
                                        context);
}

ToolResult route_to_deep_search(const Request& request, const ToolContext& context) {
  Json input{{"query", request.query}, {"limit", request.max_results_or(DEFAULT_RESULTS)}};
  // Set only when given, so that the deep search otherwise applies its own default, the whole
  // workspace.
  if (request.path) input["file"] = *request.path;
  return doc_deep_search::DocDeepSearch::execute(input, context);
}

// File scope needs a path and searches that document. Otherwise a non-empty "paths" array selects
// the corpus search, and without one the request falls back to grep.
ToolResult route_keyword(const Request& request, const ToolContext& context) {
  if (request.is_file_scope) {
    if (!request.path) return fail("scope=file requires a 'path' parameter");
    return route_to_doc_search(request, context);
  }
  if (base::get_array(request.input, "paths").empty()) return route_to_grep(request.input, context);
  return doc_corpus_search::DocCorpusSearch::execute(
      {{"paths", base::member(request.input, "paths")},
       {"query", request.query},
       {"top_k", request.max_results_or(DEFAULT_CORPUS_RESULTS)}},
      context);
}

// In file scope, a path with a document extension goes to the document search and anything else to
// grep. In the wider scope, "net revenue" goes to the semantic search if there is an engine, while
// "rev.*net" goes to grep, because a pattern has to be matched literally against lines.
ToolResult auto_route(const Request& request, const ToolContext& context) {
  if (request.is_file_scope) {
    if (request.path && search::profile::is_profileable_extension(*request.path)) {
      return route_to_doc_search(request, context);
    }
  } else if (context.search_engine && !looks_like_regex(request.query)) {
    return route_to_deep_search(request, context);
  }
  return route_to_grep(request.input, context);
}

}  // namespace

Json WorkspaceSearch::definition() const {
  return load_definition(embedded::tools_workspace_search_json);
}

ToolResult WorkspaceSearch::execute(const Json& input, const ToolContext& context) const {
  const Request request{.input = input,
                        .query = base::string_or(input, "query"),
                        .is_file_scope = base::get_string(input, "scope") == "file",
                        .path = base::get_string(input, "path")};
  // A query of nothing but whitespace is refused too, before any route sees it.
  if (base::is_blank(request.query)) return fail("Missing required parameter: query");

  const auto mode = base::get_string(input, "mode");
  // Chosen explicitly, this route does not fall back to grep: without an engine the deep search
  // returns a failure.
  if (mode == "semantic") return route_to_deep_search(request, context);
  if (mode == "keyword") return route_keyword(request, context);
  if (mode == "text") return route_to_grep(input, context);
  return auto_route(request, context);
}

}  // namespace velmar_desktop::tools::workspace_search
