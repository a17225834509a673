#include "runner/side_requests.h"

#include "base/text.h"
#include "runner/context/facts.h"
#include "runner/run_log.h"

namespace velmar_desktop::agent::runner {
namespace {

using namespace std::chrono_literals;

constexpr auto UPDATE_LIMIT = 5s;
constexpr auto CONNECTOR_LIMIT = 30s;
constexpr std::size_t CONNECTOR_REPLY_BYTES = 50'000;

}  // namespace

Result<ChargedText> call_compact_context(const backend::Client& client,
                                         std::span<const Json> messages, std::string_view task,
                                         std::stop_token stop) {
  const Json body = {{"messages", Json::array_t(messages.begin(), messages.end())}, {"task", task}};
  return request_text(client, "compact-context", body, "summary", std::move(stop));
}

Result<ChargedText> generate_plan_final_response(const backend::Client& client,
                                                 std::string_view todo_summary,
                                                 std::string_view user_message,
                                                 std::stop_token stop) {
  const Json body = {{"todo_summary", todo_summary},
                     {"language_hint", detect_language(user_message)},
                     {"user_message", user_message}};
  return request_text(client, "plan-response", body, "text", std::move(stop));
}

void send_plan_push_notification(const backend::Client& client, std::string_view title,
                                 std::string_view message, std::stop_token stop) {
  const auto reply = client.post(
      "/api/push-notify", {{"message", message}, {"title", title}, {"type", "task_completed"}},
      {.timeout = backend::WRITING_LIMIT, .stop = std::move(stop)});
  if (!reply) {
    LOG.debug("[agent] Push notification failed (non-critical): {}", reply.error().message);
  } else if (base::get_bool(reply->json().value_or(Json()), "sent") == true) {
    LOG.info("[agent] Push notification sent for plan completion");
  }
}

void update_message_content(const backend::Client& client, std::string_view message_id,
                            std::string_view content, std::stop_token stop) {
  client.post("/api/update-message-content", {{"message_id", message_id}, {"content", content}},
              {.timeout = UPDATE_LIMIT, .stop = std::move(stop)});
}

tools::ToolResult execute_connector_tool(const backend::Client& client, std::string_view action,
                                         const Json& params,
                                         const std::optional<std::string>& project_id,
                                         std::stop_token stop) {
  Json request = {{"action", action}, {"params", params}};
  if (project_id) request["project_id"] = *project_id;
  const auto text = base::dump(request);
  auto response = client.open("/api/connectors/execute", text,
                              {.timeout = CONNECTOR_LIMIT, .stop = std::move(stop)});
  if (!response && response.error().kind == base::http::Error::Kind::Timeout) {
    return fail("Connector action timed out after {}s", CONNECTOR_LIMIT.count());
  }
  if (!response) return fail("Connector request failed: {}", response.error().message);

  const auto bytes = response->read_all(2 * CONNECTOR_REPLY_BYTES).value_or("");
  auto body = base::shorten(base::to_valid_utf8(bytes), CONNECTOR_REPLY_BYTES);
  if (!response->ok()) return fail("Connector action failed ({}): {}", response->status(), body);
  return tools::ToolResult::success(std::move(body));
}

tools::ToolResult handle_list_available_connectors(const std::vector<std::string>& services) {
  Json answer = {{"connected", services}, {"total", services.size()}};
  if (services.empty()) answer["message"] = "No services connected. Connect services in Settings.";
  return tools::ToolResult::success(base::dump(answer));
}

}  // namespace velmar_desktop::agent::runner
