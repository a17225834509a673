#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/events.h"
#include "agent/stream_result.h"
#include "base/clock.h"

namespace velmar_desktop::agent::llm {

/// Assembles the server-sent events of one chat reply, and announces its pieces as they arrive.
class StreamParser {
 public:
  using Listener = std::function<void(types::AgentEvent::Body)>;

  explicit StreamParser(Listener listener) : announce_(std::move(listener)) {}

  /// Takes the next bytes of the body, split anywhere. Fails on the backend's error event.
  Result<> feed(std::string_view bytes);
  /// Whether text or a tool call has arrived, which is worth keeping when the stream breaks.
  bool has_content() const;
  /// Ends the reply and announces its usage. Text that is still open is kept, and makes it partial.
  types::StreamResult finish(bool cut_off) &&;

 private:
  Result<> take_line(std::string_view line);
  Result<> take_error(std::string_view data);
  void take_event(const Json& event);
  void start_block(const Json& block);
  void take_delta(const Json& delta);
  void stop_block();
  void start_message(const Json& message);
  void update_message(const Json& event);
  void note_first_token();
  void keep_open_text();

  Listener announce_;
  base::Instant start_ = base::now();
  types::StreamResult result_;

  std::string unended_line_;
  std::string event_name_;
  std::string block_type_;
  std::string text_;
  std::string thinking_;
  std::string signature_;
  types::ToolUseBlock tool_use_;
  std::string tool_input_;
  std::string image_type_;
  std::string image_data_;
};

}  // namespace velmar_desktop::agent::llm
