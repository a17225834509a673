/*
 * Posts JSON to a named endpoint and reduces the reply to one text and its cost. Each stage that
 * can fail returns its own message, opened by the endpoint's name, so a caller can tell a broken
 * connection from a bad status, bad JSON or a missing key.
 */
#include "backend/text_request.h"

#include "base/json.h"

namespace velmar_desktop::backend {

Result<ChargedText> request_text(const Client& client, std::string_view endpoint, const Json& body,
                                 std::string_view key, std::stop_token stop, base::Duration limit) {
  const auto reply = client.post(fmt::format("/api/{}", endpoint), body,
                                 {.timeout = limit, .stop = std::move(stop)});
  if (!reply) return fail("{} request failed: {}", endpoint, reply.error().message);
  // The status is judged before the body is parsed, as an error page need not be JSON.
  if (!reply->ok()) return fail("{} returned {}", endpoint, reply->status_text());
  const auto answer = reply->json();
  if (!answer) return fail("{} parse failed: {}", endpoint, answer.error());
  const auto text = base::get_string(*answer, key);
  if (!text) return fail("{}: no {} in response", endpoint, key);
  // An answer that names no credits counts as costing 0, and its text is still returned.
  return ChargedText{std::string(*text), base::get_double(*answer, "credits").value_or(0)};
}

}  // namespace velmar_desktop::backend
