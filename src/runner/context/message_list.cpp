#include "runner/context/message_list.h"

#include <algorithm>
#include <ranges>
#include <set>

#include "base/regex.h"
#include "base/text.h"

namespace velmar_desktop::agent::runner {
namespace {

constexpr std::size_t BYTES_PER_TOKEN = 4;
constexpr std::size_t MIN_REPEATS = 3;

const Json* first_block(const Json& message, std::string_view type) {
  for (const auto& block : blocks_of(message)) {
    if (has_type(block, type)) return &block;
  }
  return nullptr;
}

/// Tool name and path.
using ToolKey = std::pair<std::string_view, std::string_view>;

std::optional<ToolKey> extract_tool_key(const Json& message) {
  const auto* call = has_role(message, "assistant") ? first_block(message, "tool_use") : nullptr;
  const auto name = call != nullptr ? base::get_string(*call, "name") : std::nullopt;
  if (!name) return std::nullopt;
  const auto path = base::first_string(base::member(*call, "input"), {"path", "file_path"});
  return ToolKey(*name, path.value_or(""));
}

/// For a message whose content is a list. One that would be left empty gets `placeholder`.
void remove_blocks(Json& message, std::initializer_list<std::string_view> types,
                   std::string_view placeholder) {
  auto& blocks = message["content"].get_ref<Blocks&>();
  std::erase_if(blocks, [&](const Json& block) {
    return base::is_one_of(base::get_string(block, "type").value_or(""), types);
  });
  if (blocks.empty()) blocks.push_back(text_block(placeholder));
}

Messages merge_user_messages(Messages messages) {
  Messages merged;
  merged.reserve(messages.size());
  for (auto& message : messages) {
    if (merged.empty() || !has_role(message, "user") || !has_role(merged.back(), "user")) {
      merged.push_back(std::move(message));
      continue;
    }
    auto blocks = content_to_blocks(std::move(merged.back()["content"]));
    std::ranges::move(content_to_blocks(std::move(message["content"])), std::back_inserter(blocks));
    merged.back()["content"] = std::move(blocks);
  }
  return merged;
}

void drop_unanswered_calls(Messages& messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const bool answered = i + 1 < messages.size() && carries_tool_results(messages[i + 1]);
    if (!answered && has_role(messages[i], "assistant") && has_tool_use(messages[i])) {
      remove_blocks(messages[i], {"tool_use"}, "[previous response truncated]");
    }
  }
}

void drop_orphan_results(Messages& messages) {
  std::set<std::string, std::less<>> ids;
  for (const auto* call : tool_calls_of(messages)) {
    if (const auto id = base::get_string(*call, "id")) ids.emplace(*id);
  }
  const auto is_orphan = [&](const Json& block) {
    const auto id = base::get_string(block, "tool_use_id");
    return has_type(block, "tool_result") && !(id && ids.contains(*id));
  };
  for (auto& message : messages) {
    if (!carries_tool_results(message)) continue;
    auto& blocks = message["content"].get_ref<Blocks&>();
    std::erase_if(blocks, is_orphan);
    if (blocks.empty()) message = nullptr;
  }
  std::erase_if(messages, [](const Json& message) { return message.is_null(); });
}

}  // namespace

bool has_tool_use(const Json& message) {
  return first_block(message, "tool_use") != nullptr;
}

bool has_tool_result(const Json& message) {
  return first_block(message, "tool_result") != nullptr;
}

bool carries_tool_results(const Json& message) {
  return has_role(message, "user") && has_tool_result(message);
}

bool starts_user_turn(const Json& message) {
  return has_role(message, "user") && !has_tool_result(message);
}

std::size_t find_last_user_turn_start(std::span<const Json> messages) {
  for (auto i = messages.size(); i-- > 0;) {
    if (starts_user_turn(messages[i])) return i;
  }
  return 0;
}

std::vector<const Json*> tool_calls_of(std::span<const Json> messages) {
  std::vector<const Json*> calls;
  for (const auto& message : messages) {
    if (!has_role(message, "assistant")) continue;
    for (const auto& block : blocks_of(message)) {
      if (has_type(block, "tool_use")) calls.push_back(&block);
    }
  }
  return calls;
}

std::uint64_t estimate_tokens(std::span<const Json> messages) {
  std::uint64_t bytes = 0;
  for (const auto& message : messages) bytes += base::dump(message).size();
  return bytes / BYTES_PER_TOKEN;
}

Json user_text_message(std::string_view text) {
  return user_message(Json::array({text_block(text)}));
}

Json summary_message(std::string_view summary) {
  return user_text_message(
      fmt::format("<conversation_summary>\n{}\n</conversation_summary>", summary));
}

Blocks content_to_blocks(Json content) {
  if (content.is_array()) return std::move(content.get_ref<Blocks&>());
  Blocks blocks;
  if (const auto text = base::as_string(content)) blocks.push_back(text_block(*text));
  return blocks;
}

Messages deduplicate_tail(std::span<const Json> messages) {
  if (messages.size() < 2 * MIN_REPEATS) return Messages(messages.begin(), messages.end());
  Messages kept;
  for (std::size_t i = 0; i < messages.size();) {
    const auto key = extract_tool_key(messages[i]);
    std::size_t last = i;
    while (key && last + 2 < messages.size() && extract_tool_key(messages[last + 2]) == key) {
      last += 2;
    }
    if (const auto earlier = (last - i) / 2; earlier + 1 >= MIN_REPEATS) {
      kept.push_back(user_message(
          fmt::format("[{} previous identical {} calls omitted]", earlier, key->first)));
      i = last;
      if (i + 1 < messages.size()) kept.push_back(messages[i++]);
    }
    kept.push_back(messages[i++]);
  }
  return kept;
}

Messages sanitize_messages_for_api(Messages messages) {
  auto repaired = merge_user_messages(std::move(messages));
  drop_unanswered_calls(repaired);
  drop_orphan_results(repaired);
  return repaired;
}

Messages strip_old_thinking_blocks(Messages messages, std::size_t keep) {
  std::size_t newer = 0;
  for (auto& message : messages | std::views::reverse) {
    if (has_role(message, "assistant") && ++newer > keep && message["content"].is_array()) {
      remove_blocks(message, {"thinking", "redacted_thinking"}, "[thinking only]");
    }
  }
  return messages;
}

std::string strip_vertex_redirect_urls(std::string_view text) {
  static const base::Regex LINK(fmt::format(R"(https://{}/grounding-api-redirect/[^\s")>\]]*)",
                                            base::Regex::escape(SEARCH_REDIRECT_HOST)));
  return LINK.replace_all(text, "[source]");
}

}  // namespace velmar_desktop::agent::runner
