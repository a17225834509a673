#include "agent/stream_parser.h"

#include "base/text.h"

namespace velmar_desktop::agent::llm {

using types::AgentEvent;

Result<> StreamParser::feed(std::string_view bytes) {
  // A line feed is never part of a longer character, so lines can be decoded one by one.
  for (auto end = bytes.find('\n'); end != bytes.npos; end = bytes.find('\n')) {
    unended_line_ += bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    while (unended_line_.ends_with('\r')) unended_line_.pop_back();
    TRY(take_line(base::to_valid_utf8(unended_line_)));
    unended_line_.clear();
  }
  unended_line_ += bytes;
  return {};
}

bool StreamParser::has_content() const {
  return !result_.text_blocks.empty() || !text_.empty() || !result_.tool_uses.empty();
}

types::StreamResult StreamParser::finish(bool cut_off) && {
  if (cut_off || !text_.empty()) keep_open_text();
  announce_(AgentEvent::Usage{result_.input_tokens, result_.output_tokens, result_.model,
                              result_.cache_read_tokens, result_.cache_creation_tokens});
  result_.stream_ms = base::millis_since(start_);
  return std::move(result_);
}

Result<> StreamParser::take_line(std::string_view line) {
  if (const auto name = base::strip_prefix(line, "event:")) event_name_ = base::trim(*name);
  const auto data = base::strip_prefix(line, "data: ");
  if (!data) return {};

  const auto name = std::exchange(event_name_, {});
  if (data == "[DONE]") return {};
  if (name == "error") return take_error(*data);
  const auto event = base::parse_json(*data);
  if (!event) return {};
  if (name == "velmar_credits") {
    result_.credits_deducted = base::get_double(*event, "credits_deducted");
  } else {
    take_event(*event);
  }
  return {};
}

Result<> StreamParser::take_error(std::string_view data) {
  const auto event = base::parse_json(data);
  if (!event) return std::unexpected("stream_error: proxy sent error event");

  const auto& error = base::member(*event, "error");
  const auto type = base::string_or(error, "type", "unknown");
  const bool has_text = !text_.empty() || !result_.text_blocks.empty();
  if (type == "stream_timeout" && base::get_bool(error, "partial") == true && has_text) {
    keep_open_text();
    return {};
  }
  return fail("stream_error:{}: {}", type,
              base::string_or(error, "message", "Unknown stream error"));
}

void StreamParser::take_event(const Json& event) {
  const auto type = base::get_string(event, "type");
  if (type == "content_block_delta") {
    take_delta(base::member(event, "delta"));
  } else if (type == "content_block_start") {
    if (const auto* block = base::find_member(event, "content_block")) start_block(*block);
  } else if (type == "content_block_stop") {
    stop_block();
  } else if (type == "message_start") {
    if (const auto* message = base::find_member(event, "message")) start_message(*message);
  } else if (type == "message_delta") {
    update_message(event);
  }
}

void StreamParser::start_block(const Json& block) {
  block_type_ = base::string_or(block, "type");
  if (block_type_ == "text") {
    text_.clear();
  } else if (block_type_ == "image") {
    image_type_ = base::string_or(block, "media_type", "image/png");
    image_data_.clear();
  } else if (block_type_ == "tool_use") {
    tool_use_ = {.id = base::string_or(block, "id"), .name = base::string_or(block, "name")};
    tool_use_.thought_signature = base::get_string(block, "thought_signature");
    tool_input_.clear();
  } else if (block_type_ == "thinking") {
    thinking_.clear();
    signature_.clear();
  } else if (block_type_ == "redacted_thinking") {
    result_.thinking_blocks.push_back(block);
  }
}

void StreamParser::take_delta(const Json& delta) {
  const auto type = base::get_string(delta, "type");
  if (type == "text_delta") {
    auto text = base::string_or(delta, "text");
    if (text.empty()) return;
    note_first_token();
    text_ += text;
    announce_(AgentEvent::TextDelta{std::move(text)});
  } else if (type == "thinking_delta") {
    const auto text = base::get_string(delta, "thinking");
    if (!text) return;
    note_first_token();
    thinking_ += *text;
    announce_(AgentEvent::ThinkingDelta{std::string(*text)});
  } else if (type == "image_data") {
    image_data_ += base::string_or(delta, "data");
  } else if (type == "signature_delta") {
    signature_ += base::string_or(delta, "signature");
  } else if (type == "input_json_delta") {
    tool_input_ += base::string_or(delta, "partial_json");
  }
}

void StreamParser::stop_block() {
  const auto type = std::exchange(block_type_, {});
  if (type == "text") {
    result_.text_blocks.push_back(std::exchange(text_, {}));
  } else if (type == "image" && !image_data_.empty()) {
    announce_(AgentEvent::ImageDelta{image_type_, image_data_});
    result_.images.emplace_back(std::exchange(image_type_, {}), std::exchange(image_data_, {}));
  } else if (type == "tool_use") {
    tool_use_.input = base::parse_json(std::exchange(tool_input_, {})).value_or(Json::object());
    announce_(AgentEvent::ToolUseStart{tool_use_.id, tool_use_.name, tool_use_.input});
    result_.tool_uses.push_back(std::exchange(tool_use_, {}));
  } else if (type == "thinking" && !thinking_.empty()) {
    result_.thinking_blocks.push_back({{"type", "thinking"},
                                       {"thinking", std::exchange(thinking_, {})},
                                       {"signature", std::exchange(signature_, {})}});
  }
}

void StreamParser::start_message(const Json& message) {
  const auto& usage = base::member(message, "usage");
  result_.model = base::string_or(message, "model");
  result_.input_tokens = base::get_u64(usage, "input_tokens").value_or(0);
  result_.cache_read_tokens = base::get_u64(usage, "cache_read_input_tokens").value_or(0);
  result_.cache_creation_tokens = base::get_u64(usage, "cache_creation_input_tokens").value_or(0);
}

void StreamParser::update_message(const Json& event) {
  if (const auto* usage = base::find_member(event, "usage")) {
    result_.output_tokens = base::get_u64(*usage, "output_tokens").value_or(0);
    result_.input_tokens = base::get_u64(*usage, "input_tokens").value_or(result_.input_tokens);
  }
  if (const auto* delta = base::find_member(event, "delta")) {
    result_.stop_reason = base::get_string(*delta, "stop_reason");
  }
}

void StreamParser::note_first_token() {
  if (!result_.first_token_ms) result_.first_token_ms = base::millis_since(start_);
}

void StreamParser::keep_open_text() {
  if (!text_.empty()) result_.text_blocks.push_back(std::exchange(text_, {}));
  result_.partial = true;
}

}  // namespace velmar_desktop::agent::llm
