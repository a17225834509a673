/*
 * Builds a web search request from a tool's input, posts it, and renders the answer as text.
 * `search_request` checks and bounds the input, so its result is what `post_search` expects;
 * `render_search_answer` takes the parsed JSON of a successful reply.
 */
#include "backend/search.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"

namespace velmar_desktop::backend {
namespace {

constexpr std::uint64_t MAX_RESULTS = 10;

}  // namespace

Result<Json> search_request(const Json& input) {
  const auto query = base::get_string(input, "query").value_or("");
  if (base::is_blank(query)) return fail("Missing required parameter: query");

  Json request = {{"query", query}, {"extract", true}};
  // Filters are passed on as given, and an absent one is left out of the request.
  for (const auto* filter : {"date_range", "site"}) {
    if (const auto value = base::get_string(input, filter)) request[filter] = *value;
  }
  if (const auto count = base::get_u64(input, "num_results")) {
    // A count of 0 becomes 1 and 25 becomes 10; without a count the request names none.
    request["num_results"] = std::clamp<std::uint64_t>(*count, 1, MAX_RESULTS);
  }
  return Result<Json>(std::in_place, std::move(request));
}

base::http::Outcome<Reply> post_search(const Client& client, const Json& request,
                                       std::stop_token stop) {
  return client.post("/api/search", request, {.timeout = SEARCH_LIMIT, .stop = std::move(stop)});
}

std::string render_search_answer(const Json& answer, std::string_view missing_title) {
  auto text = base::string_or(answer, "text");
  const auto sources = base::get_array(answer, "sources");
  // The marker appears only when sources follow, so a bare answer ends with its own text. "Rain."
  // with one untitled source at "u" gives "Rain.", the marker, then a line with `missing_title`
  // and "(u)".
  if (!sources.empty()) text += SOURCES_MARKER;
  for (const auto& source : sources) {
    text += fmt::format("\n- {} ({})", base::string_or(source, "title", missing_title),
                        base::string_or(source, "url"));
  }
  return text;
}

}  // namespace velmar_desktop::backend
