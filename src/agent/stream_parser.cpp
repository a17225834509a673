/*
 * Turns the bytes of a server-sent event stream into announced events and one final result. `feed`
 * cuts the bytes into lines, each data line is handled on its own, and blocks grow in `open_`
 * under their index until their stop event moves them into the result. `finish` comes last, keeps
 * text whose block was never closed, and gives the result away.
 */
#include "agent/stream_parser.h"

#include <algorithm>

#include "base/text.h"

namespace velmar_desktop::agent::llm {

using types::AgentEvent;

namespace {

/// Inserts `item` after the items of lower or equal index.
template <class T>
void put_in_order(std::vector<T>& items, std::vector<std::uint64_t>& indexes, std::uint64_t index,
                  T item) {
  // Both lists stay sorted in step, which the search relies on. With indexes 0 and 2 present, 1
  // goes between them; an equal index goes last, so blocks without indexes keep their order of
  // arrival.
  const auto at = std::ranges::upper_bound(indexes, index) - indexes.begin();
  indexes.insert(indexes.begin() + at, index);
  items.insert(items.begin() + at, std::move(item));
}

}  // namespace

Result<> StreamParser::feed(std::string_view bytes) {
  // A line feed is never part of a longer character, so lines can be decoded one by one.
  for (auto end = bytes.find('\n'); end != bytes.npos; end = bytes.find('\n')) {
    // The start of the line may have come with an earlier call. Decoding waits for the whole line,
    // so a character split between two calls is joined first.
    unended_line_ += bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    while (unended_line_.ends_with('\r')) unended_line_.pop_back();
    TRY(take_line(base::to_valid_utf8(unended_line_)));
    unended_line_.clear();
  }
  unended_line_ += bytes;
  return {};
}

// A closed text block counts even when it is empty; thinking and images do not count.
bool StreamParser::has_content() const {
  return !result_.text_blocks.empty() || has_open_text() || !result_.tool_uses.empty();
}

types::StreamResult StreamParser::finish(bool cut_off) && {
  // Only open text is kept; an open tool call, image or thinking block is dropped. A cut-off
  // stream is marked partial even with no text open.
  if (cut_off || has_open_text()) keep_open_text();
  announce_(AgentEvent::Usage{result_.input_tokens, result_.output_tokens, result_.model,
                              result_.cache_read_tokens, result_.cache_creation_tokens});
  result_.stream_ms = base::millis_since(start_);
  return std::move(result_);
}

Result<> StreamParser::take_line(std::string_view line) {
  if (const auto name = base::strip_prefix(line, "event:")) event_name_ = base::trim(*name);
  const auto data = base::strip_prefix(line, "data: ");
  if (!data) return {};

  // The name applies to one data line and is then cleared, or a later unnamed line would be read
  // under it.
  const auto name = std::exchange(event_name_, {});
  if (data == "[DONE]") return {};
  // This comes before parsing, because an error event fails the stream even when its data is
  // unreadable, whereas other unreadable data is passed over.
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
  const bool has_text = has_open_text() || !result_.text_blocks.empty();
  // A partial timeout after some text counts as success with a partial result. With no text there
  // is nothing to keep, and it fails as `stream_error:stream_timeout` followed by the message.
  if (type == "stream_timeout" && base::get_bool(error, "partial") == true && has_text) {
    keep_open_text();
    return {};
  }
  return fail("stream_error:{}: {}", type,
              base::string_or(error, "message", "Unknown stream error"));
}

void StreamParser::take_event(const Json& event) {
  const auto type = base::get_string(event, "type");
  // A stream without indexes has one block open at a time, which index 0 serves as well.
  const auto index = base::get_u64(event, "index").value_or(0);
  if (type == "content_block_delta") {
    take_delta(open_[index], base::member(event, "delta"));
  } else if (type == "content_block_start") {
    if (const auto* block = base::find_member(event, "content_block")) start_block(index, *block);
  } else if (type == "content_block_stop") {
    stop_block(index);
  } else if (type == "message_start") {
    if (const auto* message = base::find_member(event, "message")) start_message(*message);
  } else if (type == "message_delta") {
    update_message(event);
  }
}

void StreamParser::start_block(std::uint64_t index, const Json& block) {
  auto& open = open_[index];
  // Replaces whatever was open under this index, so pieces of two blocks do not mix.
  open = {.type = base::string_or(block, "type")};
  if (open.type == "image") {
    open.image_type = base::string_or(block, "media_type", "image/png");
  } else if (open.type == "tool_use") {
    open.tool_use = {.id = base::string_or(block, "id"), .name = base::string_or(block, "name")};
    open.tool_use.thought_signature = base::get_string(block, "thought_signature");
  } else if (open.type == "redacted_thinking") {
    // Taken whole from the start event, so its stop only removes the open entry.
    put_in_order(result_.thinking_blocks, indexes_.thinking, index, Json(block));
  }
}

void StreamParser::take_delta(Block& block, const Json& delta) {
  const auto type = base::get_string(delta, "type");
  if (type == "text_delta") {
    auto text = base::string_or(delta, "text");
    if (text.empty()) return;
    note_first_token();
    block.text += text;
    announce_(AgentEvent::TextDelta{std::move(text)});
  } else if (type == "thinking_delta") {
    const auto text = base::get_string(delta, "thinking");
    if (!text) return;
    note_first_token();
    block.thinking += *text;
    announce_(AgentEvent::ThinkingDelta{std::string(*text)});
  } else if (type == "image_data") {
    block.image_data += base::string_or(delta, "data");
  } else if (type == "signature_delta") {
    block.signature += base::string_or(delta, "signature");
  } else if (type == "input_json_delta") {
    // A piece such as `{"pa` is not JSON by itself, so the pieces are joined here and parsed when
    // the block stops.
    block.tool_input += base::string_or(delta, "partial_json");
  }
}

void StreamParser::stop_block(std::uint64_t index) {
  // Extraction takes the block out of the map, so a repeated stop does nothing and `finish` cannot
  // keep its text twice.
  auto found = open_.extract(index);
  if (found.empty()) return;
  auto& block = found.mapped();
  if (block.type == "text") {
    put_in_order(result_.text_blocks, indexes_.texts, index, std::move(block.text));
  } else if (block.type == "image" && !block.image_data.empty()) {
    // Announced before the moves below leave the strings empty.
    announce_(AgentEvent::ImageDelta{block.image_type, block.image_data});
    put_in_order(result_.images, indexes_.images, index,
                 std::pair(std::move(block.image_type), std::move(block.image_data)));
  } else if (block.type == "tool_use") {
    auto& call = block.tool_use;
    // With no input pieces the text is empty, does not parse and becomes an empty object, as does
    // any other unreadable input.
    call.input = base::parse_json(block.tool_input).value_or(Json::object());
    announce_(AgentEvent::ToolUseStart{call.id, call.name, call.input});
    put_in_order(result_.tool_uses, indexes_.tool_uses, index, std::move(call));
  } else if (block.type == "thinking" && !block.thinking.empty()) {
    put_in_order(result_.thinking_blocks, indexes_.thinking, index,
                 Json{{"type", "thinking"},
                      {"thinking", std::move(block.thinking)},
                      {"signature", std::move(block.signature)}});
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
    // The output count replaces the earlier one instead of adding to it, while a missing input
    // count leaves that of the start event: 1200 there and an output of 85 here give 1200 and 85.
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

bool StreamParser::has_open_text() const {
  return std::ranges::any_of(open_, [](const auto& open) { return !open.second.text.empty(); });
}

void StreamParser::keep_open_text() {
  for (auto& [index, block] : open_) {
    if (!block.text.empty()) {
      // Emptying the block here lets text that arrives later be kept without repeating this part.
      put_in_order(result_.text_blocks, indexes_.texts, index, std::exchange(block.text, {}));
    }
  }
  result_.partial = true;
}

}  // namespace velmar_desktop::agent::llm
