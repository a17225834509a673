#pragma once

/// Calls of the model, through the backend.

#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/stream_result.h"
#include "backend/client.h"
#include "platform/app_handle.h"

namespace velmar_desktop::agent::llm {

/// The error of a call when the account has no credits left.
inline constexpr const char* INSUFFICIENT_CREDITS = "insufficient_credits";
/// How long one call may take, from sending the request to the reply's last byte.
inline constexpr auto REQUEST_LIMIT = std::chrono::seconds(600);
/// How long a reply may fall silent before it counts as broken. Keep-alives count as data.
inline constexpr auto SILENCE_LIMIT = std::chrono::seconds(360);

/// One model call. Its views and spans need only outlive `stream`.
struct ChatRequest {
  /// Put into every event.
  std::string session_id;
  std::span<const Json> messages;
  std::string_view system_static;
  std::string_view system_dynamic;
  std::span<const Json> tools;
  std::string conversation_id;
  std::string assistant_message_id;
  /// "low" or "high"; anything else turns thinking off.
  std::string thinking_level;
  std::optional<std::string> user_message_id;
  std::optional<std::string> purpose;
  std::optional<std::string> prev_assistant_message_id;
  std::optional<std::string> tier;
  std::optional<std::string> mode;
  std::optional<std::uint64_t> local_tool_count;
  std::optional<std::vector<std::string>> tool_names;
  std::optional<std::vector<std::string>> connected_services;
  std::optional<Json> router_context;
  std::optional<std::string> step_tier;
  base::Duration silence_limit = SILENCE_LIMIT;
};

/// Calls the model and streams its reply to the window. A failure that may pass is tried again, up
/// to three attempts in all. Fails with `CANCELLED` when `stop` fires.
Result<types::StreamResult> stream(const backend::Client& client, const ChatRequest& request,
                                   platform::AppHandle& app, std::stop_token stop);

/// Reads the body of a successful chat reply. When it breaks off, what arrived is kept as a
/// partial result if it is of any use. A reply that `REQUEST_LIMIT` cut off ends with
/// `cut_off_line()`, in its text as in what is streamed: whoever takes the text would otherwise
/// take the work for finished.
Result<types::StreamResult> parse_sse_stream(base::http::Response& response,
                                             std::optional<std::string> resolved_tier,
                                             std::string_view session_id, platform::AppHandle& app,
                                             base::Duration silence_limit = SILENCE_LIMIT);

/// The last line of a reply that `REQUEST_LIMIT` cut off.
std::string cut_off_line();

/// The bytes of text that the model wrote, without the line that a cut reply ends with.
std::size_t written_bytes(const types::StreamResult& reply);

/// Has the backend summarize `messages`, in one attempt.
Result<std::string> summarize(const backend::Client& client, std::span<const Json> messages,
                              std::optional<std::string_view> conversation_id,
                              std::stop_token stop);

}  // namespace velmar_desktop::agent::llm
