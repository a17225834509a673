/*
 * Sends a search to the backend and gives its answer as text, with a second try when the failure
 * may pass. Each attempt returns its result and whether another is worthwhile; the loop in
 * `execute` handles the pause and the end. Timeouts are retried, as are JSON replies with status
 * 429 or from 500 up.
 */
#include "tools/web/web_search.h"

#include "backend/search.h"
#include "embedded/tools/web_search.json.h"

namespace velmar_desktop::tools::web_search {
namespace {

constexpr int ATTEMPTS = 2;
constexpr std::chrono::seconds RETRY_PAUSE(2);

struct Attempt {
  ToolResult result;
  // False unless set, so an outcome given as a result alone ends the search.
  bool worth_retrying = false;
};

Attempt search(const backend::Client& client, const Json& request, int number,
               const std::stop_token& stop) {
  const auto reply = backend::post_search(client, request, stop);
  if (!reply && reply.error().kind == base::http::Error::Kind::Timeout) {
    return {fail("Web search timed out after {}s (attempt {}/{})", backend::SEARCH_LIMIT.count(),
                 number, ATTEMPTS),
            true};
  }
  if (!reply) return {fail("Web search request failed: {}", reply.error().message)};

  const auto answer = reply->json();
  if (!answer) return {fail("Failed to parse search response: {}", answer.error())};
  const int status = reply->status;
  // Only 200 is a success: a 201 would go on to the errors below.
  if (status == 200)
    return {ToolResult::success(backend::render_search_answer(*answer, "Untitled"))};

  const auto cause = base::string_or(base::member(*answer, "error"), "message", "Unknown error");
  if (status == 429 || status >= 500) {
    return {fail("Web search error ({}) (attempt {}/{}): {}", status, number, ATTEMPTS, cause),
            true};
  }
  return {fail("Web search error ({}): {}", status, cause)};
}

}  // namespace

Json WebSearch::definition() const {
  return load_definition(embedded::tools_web_search_json);
}

ToolResult WebSearch::execute(const Json& input, const ToolContext& context) const {
  const auto request = TRY(backend::search_request(input));
  const auto client = context.backend();
  if (!client) return fail("Web search unavailable: proxy not configured");

  for (int number = 1;; ++number) {
    auto attempt = search(*client, request, number, context.cancel_token);
    // A last attempt that timed out is returned as it is, marked "attempt 2/2", with no pause
    // after it.
    if (!attempt.worth_retrying || number == ATTEMPTS) return std::move(attempt.result);
    // A cancel during the pause ends the search without another request.
    if (!base::sleep_for(RETRY_PAUSE, context.cancel_token)) return std::unexpected(CANCELLED);
  }
}

}  // namespace velmar_desktop::tools::web_search
