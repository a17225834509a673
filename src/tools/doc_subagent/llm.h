#pragma once

/// The sub-agent's call of the model: one message, no tools and no retry.

#include "tools/doc_subagent/operation.h"

namespace velmar_desktop::tools::doc_subagent::llm {

struct SubagentCallMeta {
  /// What the call is for, as the backend records it.
  std::string scope;
  std::uint32_t max_tokens = 16384;
  bool escalated = false;
  bool thinking = false;
  /// From 1.
  std::uint8_t attempt = 1;
};

struct SubagentLlmResponse {
  bool truncated() const { return stop_reason == "max_tokens"; }

  /// Never empty.
  std::string text;
  std::string stop_reason;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  /// Estimated from the length of the thinking.
  std::uint64_t thinking_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
};

/// Fails when the answer's stream reports an error or stops before the answer's end, with what
/// had arrived dropped.
Result<SubagentLlmResponse> call_subagent_llm(const Operation& operation, std::string_view system,
                                              std::string_view message, std::string_view tier,
                                              const SubagentCallMeta& meta);

}  // namespace velmar_desktop::tools::doc_subagent::llm
