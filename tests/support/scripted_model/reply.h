#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace support {

struct ToolCall {
  static Result<ToolCall> decode(const OrderedJson& value);

  std::string name;
  Json input = Json::object();
  /// Made up when empty.
  std::string id;
};

/// One scripted answer. In a script file the keys are these names; `body` may be any JSON there.
struct Reply {
  static Result<Reply> decode(const OrderedJson& value);
  static Reply json(const Json& value) { return {.body = base::dump(value)}; }

  /// Only for a request whose body holds this text.
  std::string when;
  /// It is not used up.
  bool repeat = false;

  std::string thinking;
  std::string text;
  std::vector<ToolCall> tools;
  /// By default "tool_use" or "end_turn".
  std::optional<std::string> stop_reason;
  std::uint64_t input_tokens = 10;
  std::uint64_t output_tokens = 5;
  std::optional<double> credits;

  int status = 200;
  std::map<std::string, std::string> headers;
  /// Sent in place of the stream of events.
  std::optional<std::string> body;

  /// Real time before the headers, and between two events.
  std::uint64_t delay_ms = 0;
  std::uint64_t pace_ms = 0;
  /// After this many bytes of the body the connection breaks, or falls silent.
  std::optional<std::uint64_t> cut_after;
  std::optional<std::uint64_t> stall_after;
  /// The body is sent in two parts, this many bytes and the rest, with a pause between them so
  /// that they reach the client apart.
  std::optional<std::uint64_t> split_at;
};

/// The body of `reply`: its own, or the Messages stream of its content. `number` makes ids unique.
std::string body_of(const Reply& reply, std::size_t number = 0);

}  // namespace support
