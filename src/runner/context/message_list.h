#pragma once

/// Looking at a list of messages, thinning it, and repairing it for the backend.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/messages.h"

namespace velmar_desktop::agent::runner {

bool has_tool_use(const Json& message);
bool has_tool_result(const Json& message);
/// A user message that holds tool results.
bool carries_tool_results(const Json& message);
/// Any other user message.
bool starts_user_turn(const Json& message);
/// 0 when there is none.
std::size_t find_last_user_turn_start(std::span<const Json> messages);
/// The "tool_use" blocks of the assistant's messages, in order.
std::vector<const Json*> tool_calls_of(std::span<const Json> messages);

/// A quarter of the bytes of the messages as JSON.
std::uint64_t estimate_tokens(std::span<const Json> messages);

/// A user message of one text block.
Json user_text_message(std::string_view text);
/// The message that stands in for summarised ones.
Json summary_message(std::string_view summary);
Blocks content_to_blocks(Json content);

/// Of three or more calls in a row of one tool on one path, keeps the last exchange and a note.
Messages deduplicate_tail(std::span<const Json> messages);
/// Joins neighbouring user messages, and drops calls without results and results without calls.
Messages sanitize_messages_for_api(Messages messages);
/// Takes the thinking out of all but the last `keep` messages of the assistant.
Messages strip_old_thinking_blocks(Messages messages, std::size_t keep);

/// `text` with "[source]" for each of the search service's long redirect links.
std::string strip_vertex_redirect_urls(std::string_view text);

}  // namespace velmar_desktop::agent::runner
