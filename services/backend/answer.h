#pragma once

#include "base/json.h"

namespace velmar_services {

/// What the events of a model's stream add up to.
struct Answer {
  void add(const Json& event);

  std::string model;
  std::string text;
  std::string thinking;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_read_tokens = 0;
  std::uint32_t cache_creation_tokens = 0;
  /// The model's server has said that the answer is whole, or why it is not.
  bool ended = false;
  std::optional<std::string> error;
};

/// The event as it is sent on a stream.
std::string event_text(const Json& event);

}  // namespace velmar_services
