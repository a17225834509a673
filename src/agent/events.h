/*
 * Defines what one event holds: the session it belongs to and exactly one of the alternatives in
 * `Body`. The nested structs are plain data without behaviour, and the one in use decides which
 * `type` and fields `to_json` writes. A new kind of event needs a struct, a place in `Body` and a
 * handler in `to_json`.
 */
#pragma once

/// What a run tells the window while it works.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "platform/app_handle.h"

namespace velmar_desktop::agent::types {

struct AgentEvent {
  struct TextDelta {
    std::string text;
  };
  struct ThinkingDelta {
    std::string text;
  };
  struct ToolUseStart {
    std::string id;
    std::string name;
    Json input;
  };
  struct ToolResult {
    std::string id;
    std::string output;
    bool is_error;
  };
  struct Usage {
    // The counts have no default, so a plain `Usage u;` leaves them unset, while braces make those
    // not named zero. The same goes for the numbers and flags in the other structs.
    std::uint64_t input_tokens;
    std::uint64_t output_tokens;
    std::string model;
    std::uint64_t cache_read_tokens;
    std::uint64_t cache_creation_tokens;
  };
  struct Done {
    std::optional<std::string> assistant_message_id;
  };
  struct Error {
    std::string error;
  };
  struct ImageDelta {
    std::string mime_type;
    std::string data;
  };
  struct SubagentStarted {
    std::string run_id;
    std::string task;
    std::optional<std::string> label;
  };
  struct SubagentTextDelta {
    std::string run_id;
    std::string text;
  };
  struct SubagentDone {
    std::string run_id;
    std::string result_text;
  };
  struct SubagentError {
    std::string run_id;
    std::string error;
  };
  struct InterjectionReceived {
    std::string message_id;
  };
  struct TodoProgress {
    std::uint64_t completed;
    std::uint64_t total;
    std::string current_step;
  };
  struct CreditsExhausted {
    std::uint64_t completed_steps;
    std::uint64_t total_steps;
  };

  using Body = std::variant<TextDelta, ThinkingDelta, ToolUseStart, ToolResult, Usage, Done, Error,
                            ImageDelta, SubagentStarted, SubagentTextDelta, SubagentDone,
                            SubagentError, InterjectionReceived, TodoProgress, CreditsExhausted>;

  OrderedJson to_json() const;

  // `emit` fills this struct by position, so the session id has to stay ahead of the body.
  std::string session_id;
  Body body;
};

/// Sends the event to the window, on "agent-event".
void emit(platform::AppHandle& app, std::string_view session_id, AgentEvent::Body body);

}  // namespace velmar_desktop::agent::types
