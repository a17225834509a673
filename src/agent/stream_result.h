#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace velmar_desktop::agent::types {

/// One tool call of the model.
struct ToolUseBlock {
  std::string id;
  std::string name;
  Json input;
  /// Opaque; it is sent back with the call.
  std::optional<std::string> thought_signature;
};

/// One reply of the model.
struct StreamResult {
  std::vector<std::string> text_blocks;
  std::vector<ToolUseBlock> tool_uses;
  /// Ready to be stored with the assistant's message.
  std::vector<Json> thinking_blocks;
  std::string model;
  std::optional<std::string> stop_reason;
  std::optional<std::string> resolved_tier;
  /// Media type and data.
  std::vector<std::pair<std::string, std::string>> images;
  /// One for each attempt that failed before this one.
  std::vector<std::string> retry_reasons;

  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::optional<double> credits_deducted;
  std::optional<std::uint64_t> first_token_ms;
  std::uint64_t connect_ms = 0;
  std::uint64_t stream_ms = 0;
  std::uint32_t retries = 0;
  /// The reply was cut off, and this is what had arrived.
  bool partial = false;
  /// It was cut off because the call's time ran out. Its text then ends with the line that says so.
  bool out_of_time = false;
  bool task_complex = false;
};

}  // namespace velmar_desktop::agent::types
