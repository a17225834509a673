/*
 * Adds up a model's stream event by event: text and thinking grow, while the model, the token
 * counts, the end and the error are overwritten by later events. Event types not named here change
 * nothing.
 */
#include "services/backend/answer.h"

namespace velmar_services {
namespace {

void read_usage(Answer& answer, const Json& usage) {
  const auto read = [&](std::string_view key, std::uint32_t& count) {
    // A new count replaces the old one and a missing one leaves it: 10 followed by 25 gives 25,
    // not 35. Numbers beyond 32 bits stop at the limit instead of wrapping.
    count = std::min<std::uint64_t>(base::get_u64(usage, key).value_or(count), UINT32_MAX);
  };
  read("input_tokens", answer.input_tokens);
  read("output_tokens", answer.output_tokens);
  read("cache_read_input_tokens", answer.cache_read_tokens);
  read("cache_creation_input_tokens", answer.cache_creation_tokens);
}

}  // namespace

void Answer::add(const Json& event) {
  const auto type = base::get_string(event, "type");
  if (type == "content_block_delta") {
    const auto& delta = base::member(event, "delta");
    // A delta that lacks one of the two fields adds nothing to that one.
    text += base::get_string(delta, "text").value_or("");
    thinking += base::get_string(delta, "thinking").value_or("");
  } else if (type == "message_start") {
    const auto& message = base::member(event, "message");
    model = base::string_or(message, "model", model);
    read_usage(*this, base::member(message, "usage"));
  } else if (type == "message_delta") {
    read_usage(*this, base::member(event, "usage"));
    // Some servers send no "message_stop" after it.
    ended = base::get_string(base::member(event, "delta"), "stop_reason").has_value();
  } else if (type == "message_stop") {
    ended = true;
  } else if (type == "error") {
    error = base::string_or(base::member(event, "error"), "message", "Unknown stream error");
    ended = true;
  }
}

std::string event_text(const Json& event) {
  // The empty line at the end is what closes an event on the stream.
  return fmt::format("event: {}\ndata: {}\n\n", base::string_or(event, "type"), base::dump(event));
}

}  // namespace velmar_services
