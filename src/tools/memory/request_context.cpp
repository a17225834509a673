#include "tools/memory/request_context.h"

#include "backend/text_request.h"
#include "embedded/tools/request_context.json.h"
#include "tools/input.h"

namespace velmar_desktop::tools::request_context {
namespace {

agent::Messages stored_messages(const ToolContext& context) {
  if (!context.app_state || !context.session_id) return {};
  const auto state = context.app_state->lock();
  const auto* messages = state->session_manager.get(*context.session_id);
  return messages != nullptr ? *messages : agent::Messages();
}

Result<backend::ChargedText> call_search_context(const backend::Client& client,
                                                 agent::Messages messages, std::string_view query,
                                                 std::stop_token stop) {
  return backend::request_text(client.versioned(), "search-context",
                               {{"messages", std::move(messages)}, {"query", query}}, "fragments",
                               std::move(stop));
}

}  // namespace

Json RequestContext::definition() const {
  return load_definition(embedded::tools_request_context_json);
}

ToolResult RequestContext::execute(const Json& input, const ToolContext& context) const {
  const auto query = TRY(required_trimmed(input, "query"));
  const auto client = context.backend();
  if (!client) return fail("Proxy not configured");
  auto messages = stored_messages(context);
  if (messages.empty()) return fail("No conversation history available");

  auto fragments = call_search_context(*client, std::move(messages), query, context.cancel_token);
  if (!fragments) return fail("Context search failed: {}", fragments.error());
  return ToolResult::success(std::move(fragments->text));
}

}  // namespace velmar_desktop::tools::request_context
