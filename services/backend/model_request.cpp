#include "services/backend/model_request.h"

#include "base/text.h"

namespace velmar_services {
namespace {

using Blocks = Json::array_t;

constexpr std::uint64_t DEFAULT_MAX_TOKENS = 16000;
constexpr const char* EMPTY_RESULT = "(no output)";

bool is_a(const Json& block, std::string_view type) {
  return base::get_string(block, "type") == type;
}

bool is_refused(const Json& block) {
  const auto lacks = [&](auto key) {
    return base::is_blank(base::get_string(block, key).value_or(""));
  };
  return !block.is_object() || (is_a(block, "text") && lacks("text")) ||
         (is_a(block, "thinking") && lacks("signature"));
}

/// Takes the content out of a message or a tool result, as the blocks that are worth sending.
Blocks take_content(Json& holder) {
  Blocks blocks;
  if (auto* content = base::find_member(holder, "content")) {
    if (content->is_array()) blocks = std::move(content->get_ref<Blocks&>());
    if (content->is_string()) blocks.push_back({{"type", "text"}, {"text", std::move(*content)}});
  }
  std::erase_if(blocks, is_refused);
  return blocks;
}

void repair_block(Json& block) {
  if (is_a(block, "tool_use")) block.erase("thought_signature");
  if (!is_a(block, "tool_result")) return;
  if (!base::is_blank(base::get_string(block, "content").value_or(""))) return;
  auto blocks = take_content(block);
  // The content was moved out above, so it must be set again: a list with only a blank text block
  // becomes "(no output)".
  block["content"] = blocks.empty() ? Json(EMPTY_RESULT) : Json(std::move(blocks));
}

/// Neighbours of one role are joined, because tool results must lead the whole turn.
Outcome<Json> repair_messages(Json& messages) {
  auto repaired = Json::array();
  for (auto& message : messages) {
    const auto role = base::string_or(message, "role");
    if (!base::is_one_of(role, {"user", "assistant"})) {
      return bad_request("The role of a message is \"user\" or \"assistant\"");
    }
    // A message with nothing worth sending adds no turn, so a user message, a blank assistant one
    // and another user message end up as a single user turn.
    for (auto& block : take_content(message)) {
      if (repaired.empty() || base::get_string(repaired.back(), "role") != role) {
        repaired.push_back(Json::object());
        repaired.back()["role"] = role;
        repaired.back()["content"] = Json::array();
      }
      repair_block(block);
      (*base::find_member(repaired.back(), "content")).push_back(std::move(block));
    }
  }
  if (repaired.empty()) return bad_request("No message has any content");
  const auto leads = [](const Json& block) { return is_a(block, "tool_result"); };
  for (auto& message : repaired) {
    auto& blocks = (*base::find_member(message, "content")).get_ref<Blocks&>();
    // The order within each group is kept: [text, result 1, result 2] becomes [result 1, result 2,
    // text].
    if (!std::ranges::is_partitioned(blocks, leads)) std::ranges::stable_partition(blocks, leads);
  }
  return repaired;
}

Json system_text(const Json& chat, LongTexts& long_texts) {
  std::vector<const Json*> texts;
  for (const auto* key : {"system_static", "system_dynamic"}) {
    const auto& text = base::member(chat, key);
    if (!base::is_blank(base::as_string(text).value_or(""))) texts.push_back(&text);
  }
  // The join may add a new literal to long_texts, so the request must be written with this same
  // object.
  return long_texts.join(texts, "\n\n");
}

}  // namespace

Outcome<Json> to_model_request(Json& chat, const std::string& model, LongTexts& texts) {
  if (base::get_array(chat, "messages").empty()) {
    return bad_request("\"messages\" must be a list of messages");
  }
  const auto max_tokens = base::get_u64(chat, "max_tokens").value_or(DEFAULT_MAX_TOKENS);
  Json request{{"model", model}, {"stream", true}, {"max_tokens", max_tokens}};
  request["messages"] = TRY(repair_messages(chat["messages"]));
  auto system = system_text(chat, texts);
  if (!base::as_string(system).value_or("").empty()) request["system"] = std::move(system);
  if (!base::get_array(chat, "tools").empty()) request["tools"] = std::move(chat["tools"]);

  // The budget is part of the limit, and must leave room for the answer.
  const auto budget = base::get_u64(base::member(chat, "thinking"), "budget_tokens");
  // With a limit of 16000, a budget of 8000 is passed on, while one of 16000 is dropped along with
  // the rest of "thinking".
  if (budget && *budget < max_tokens) request["thinking"] = std::move(chat["thinking"]);
  return request;
}

}  // namespace velmar_services
