/*
 * Builds conversation messages and content blocks as JSON objects, and reads their role, type and
 * blocks back out.
 */
#include "agent/messages.h"

namespace velmar_desktop::agent {

Json user_message(Json content) {
  return {{"role", "user"}, {"content", std::move(content)}};
}

Json assistant_message(Json content) {
  return {{"role", "assistant"}, {"content", std::move(content)}};
}

Json text_block(std::string_view text) {
  return {{"type", "text"}, {"text", text}};
}

Json tool_result_block(std::string_view tool_use_id, Json content, bool is_error) {
  return {{"type", "tool_result"},
          {"tool_use_id", tool_use_id},
          {"content", std::move(content)},
          {"is_error", is_error}};
}

bool has_role(const Json& message, std::string_view role) {
  return base::get_string(message, "role") == role;
}

bool has_type(const Json& block, std::string_view type) {
  return base::get_string(block, "type") == type;
}

std::span<const Json> blocks_of(const Json& message) {
  return base::get_array(message, "content");
}

std::span<Json> blocks_of(Json& message) {
  // The span points into the message itself, so writing through it changes the message, and adding
  // or removing blocks in the array can invalidate it. Missing content gives an empty span, just
  // as a string does.
  auto* content = base::find_member(message, "content");
  if (content == nullptr || !content->is_array()) return {};
  return content->get_ref<Json::array_t&>();
}

}  // namespace velmar_desktop::agent
