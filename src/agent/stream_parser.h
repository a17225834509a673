#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  /// A content block that has started and not yet stopped. Its deltas may arrive while others
  /// are open too, so each buffer belongs to its block.
  struct Block {
    std::string type;
    std::string text;
    std::string thinking;
    std::string signature;
    types::ToolUseBlock tool_use;
    std::string tool_input;
    std::string image_type;
    std::string image_data;
  };
  /// Where each finished piece came from, list by list, so that every list keeps the order of the
  /// blocks' indexes, whatever the order in which they stop.
  struct Indexes {
    std::vector<std::uint64_t> texts;
    std::vector<std::uint64_t> tool_uses;
    std::vector<std::uint64_t> thinking;
    std::vector<std::uint64_t> images;
  };

  Result<> take_line(std::string_view line);
  Result<> take_error(std::string_view data);
  void take_event(const Json& event);
  void start_block(std::uint64_t index, const Json& block);
  void take_delta(Block& block, const Json& delta);
  void stop_block(std::uint64_t index);
  void start_message(const Json& message);
  void update_message(const Json& event);
  void note_first_token();
  bool has_open_text() const;
  void keep_open_text();

  Listener announce_;
  base::Instant start_ = base::now();
  types::StreamResult result_;
  Indexes indexes_;

  std::string unended_line_;
  std::string event_name_;
  std::map<std::uint64_t, Block> open_;
};

}  // namespace velmar_desktop::agent::llm
