#pragma once

/// The small requests that a run makes of the backend beside its model calls.

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backend/text_request.h"
#include "tools/tool.h"

namespace velmar_desktop::agent::runner {

using backend::ChargedText;

/// A summary of `messages` with an eye on `task`.
Result<ChargedText> call_compact_context(const backend::Client& client,
                                         std::span<const Json> messages, std::string_view task,
                                         std::stop_token stop);

/// The answer to `user_message`, in its language, from what a plan has found.
Result<ChargedText> generate_plan_final_response(const backend::Client& client,
                                                 std::string_view todo_summary,
                                                 std::string_view user_message,
                                                 std::stop_token stop);

/// Has the backend tell the user that a plan is done, if it can.
void send_plan_push_notification(const backend::Client& client, std::string_view title,
                                 std::string_view message, std::stop_token stop);

/// Replaces the backend's copy of an assistant message, if it can.
void update_message_content(const backend::Client& client, std::string_view message_id,
                            std::string_view content, std::stop_token stop);

/// One action on a service that the user has connected.
tools::ToolResult execute_connector_tool(const backend::Client& client, std::string_view action,
                                         const Json& params,
                                         const std::optional<std::string>& project_id,
                                         std::stop_token stop);

tools::ToolResult handle_list_available_connectors(const std::vector<std::string>& services);

}  // namespace velmar_desktop::agent::runner
