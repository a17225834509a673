#pragma once

/// The shapes of conversation messages and of their content blocks.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace velmar_desktop::agent {

using Messages = std::vector<Json>;
using Blocks = std::vector<Json>;

/// `content` is a string or a list of blocks.
Json user_message(Json content);
Json assistant_message(Json content);
Json text_block(std::string_view text);
/// `content` is a string or, for a result with pictures, a list of blocks.
Json tool_result_block(std::string_view tool_use_id, Json content, bool is_error);

bool has_role(const Json& message, std::string_view role);
bool has_type(const Json& block, std::string_view type);
/// Empty when the content is a plain string.
std::span<const Json> blocks_of(const Json& message);
std::span<Json> blocks_of(Json& message);

}  // namespace velmar_desktop::agent
