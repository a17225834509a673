/*
 * Sends one message to the chat endpoint of the backend and turns the event stream that comes back
 * into a single answer. The body is read whole before any of it is parsed, so nothing is handed on
 * while the model is still writing. AnswerReader then walks the stream line by line, collecting
 * text and token counts, and gives them up only if it saw an end. Failures of configuration,
 * transport, status and stream come back as errors, and trying again is left to the caller.
 */
#include "tools/doc_subagent/llm.h"

#include "base/log.h"
#include "base/text.h"

namespace velmar_desktop::tools::doc_subagent::llm {
namespace {

constexpr base::Logger LOG("velmar_desktop::tools::doc_subagent::llm");

constexpr std::chrono::minutes TIME_LIMIT(30);
// 64 << 20 is 67,108,864 bytes, the bound given to the read of the whole stream, event framing
// included.
constexpr std::size_t MAX_ANSWER_BYTES = 64 << 20;
constexpr std::size_t ERROR_BODY_BYTES = 500;
constexpr int THINKING_BUDGET = 4096;
// Used for an estimate only: 8,000 bytes of thinking count as 2,000 tokens, and the division
// rounds down, so 3 bytes count as 0.
constexpr std::size_t BYTES_PER_TOKEN = 4;

std::string request_body(std::string_view system, std::string_view message, std::string_view tier,
                         const SubagentCallMeta& meta) {
  Json body = {{"messages", Json::array({{{"role", "user"}, {"content", message}}})},
               {"system_static", system},
               {"system_dynamic", ""},
               {"tools", Json::array()},
               {"model", tier},
               {"max_tokens", meta.max_tokens}};
  // The key is left out entirely when thinking is off, and max_tokens is the same either way.
  if (meta.thinking) body["thinking"] = {{"type", "enabled"}, {"budget_tokens", THINKING_BUDGET}};
  return base::dump(body);
}

/// A scope may hold a name that the model wrote.
std::string header_safe(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Printable ASCII passes through and each other byte becomes a percent escape, so a line break
    // cannot end the header early: "é" in UTF-8 becomes "%C3%A9". A percent sign in the text is
    // itself kept, so the result cannot always be decoded back.
    if (c >= ' ' && c <= '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

base::http::Headers request_headers(const Operation& operation, std::string_view tier,
                                    const SubagentCallMeta& meta) {
  // Attempt 1 sends "x-no-cache: true", attempts 2 and 3 send "false". The attempt is a
  // std::uint8_t, which std::to_string widens to a number, so 2 is sent as the digit and not as a
  // control character.
  return {{"Accept", "text/event-stream"},
          {"x-purpose", "doc-subagent"},
          {"x-no-cache", meta.attempt < 2 ? "true" : "false"},
          {"x-conversation-id", "subagent-" + operation.id},
          {"x-tier", std::string(tier)},
          {"x-operation-id", operation.id},
          {"x-subagent-scope", header_safe(meta.scope)},
          {"x-subagent-format", std::string(name_of(operation.format))},
          {"x-subagent-attempt", std::to_string(meta.attempt)},
          {"x-subagent-escalated", meta.escalated ? "true" : "false"}};
}

Result<std::string> post(const ToolContext& context, std::string_view body,
                         base::http::Headers headers) {
  if (!context.proxy_url) return fail("No proxy_base configured");
  if (!context.auth_token) return fail("No JWT token available");
  const backend::CallOptions options{TIME_LIMIT, context.cancel_token, std::move(headers)};
  auto response = TRY(with_context(context.backend()->versioned().open("/api/chat", body, options),
                                   "HTTP request failed"));
  // Read before the status is looked at, because the body of a refusal usually explains it. In
  // that case a failed read only costs the explanation; with a good status it fails the call.
  auto answer = response.read_all(MAX_ANSWER_BYTES);
  if (!response.ok()) {
    return fail("Proxy returned {}: {}", base::http::status_text(response.status()),
                answer ? base::shorten(base::to_valid_utf8(*answer), ERROR_BODY_BYTES)
                       : "unable to read body");
  }
  return base::to_valid_utf8(TRY(with_context(std::move(answer), "Failed to read response")));
}

/// What an error event of the stream says. Servers word it in more than one shape.
std::string error_message(std::string_view data) {
  // Handles three shapes: data that is not JSON is quoted, shortened; {"error": "busy"} gives
  // "busy"; {"error": {"message": "busy"}} gives the message, or the type if there is no message.
  const auto event = base::parse_json(data);
  if (!event) return base::shorten(data, ERROR_BODY_BYTES);
  const auto& error = base::member(*event, "error");
  if (error.is_string()) return error.get<std::string>();
  return std::string(base::first_string(error, {"message", "type"}).value_or("unknown error"));
}

/// Takes the text of an answer only once the stream has ended it: the text before an error, or
/// before a stream that stops short, is the start of a script and would run as if it were whole.
class AnswerReader {
 public:
  // Callable only on a temporary or moved reader, since it moves the answer out and leaves the
  // state used up: one reader serves one stream.
  Result<SubagentLlmResponse> read(std::string_view events) && {
    for (const auto line : base::lines(events)) {
      const auto field = base::trim(line);
      if (const auto name = base::strip_prefix(field, "event:")) {
        event_name_ = base::trim(*name);
        continue;
      }
      const auto payload = base::strip_prefix(field, "data: ");
      if (!payload) continue;
      // A name holds for the next data line only. Taking it out here keeps an "error" name from
      // sticking to later events that carry none.
      const auto name = std::exchange(event_name_, {});
      if (*payload == "[DONE]") {
        ended_ = true;
        break;
      }
      const auto event = base::parse_json(*payload);
      if (name == "error" || (event && base::get_string(*event, "type") == "error"))
        return fail("The model's answer stopped with an error: {}", error_message(*payload));
      // A payload that is not JSON is passed over, unless its event was named "error", which has
      // failed the call above.
      if (event) take(*event);
    }
    if (!ended_) return fail("The model's answer broke off before its end");
    answer_.thinking_tokens = thinking_bytes_ / BYTES_PER_TOKEN;
    return std::move(answer_);
  }

 private:
  void take(const Json& event) {
    const auto type = base::get_string(event, "type");
    const auto& delta = base::member(event, "delta");
    if (type == "message_start") {
      if (const auto* usage = base::find_member(base::member(event, "message"), "usage"))
        take_input_usage(*usage);
    } else if (type == "message_delta") {
      // Some servers send no "message_stop" after the stop reason.
      if (const auto reason = base::get_string(delta, "stop_reason")) {
        answer_.stop_reason = *reason;
        // Marks the end but does not leave the loop: later lines are still read, and an error
        // among them still fails the call.
        ended_ = true;
      }
      // Assigned, not added: when several events carry a count, the last one stands.
      if (const auto tokens = base::get_u64(base::member(event, "usage"), "output_tokens"))
        answer_.output_tokens = *tokens;
    } else if (type == "content_block_start") {
      // Stays set until the block stops, so that the deltas in between are counted as thinking.
      // Their text goes only into the byte count, never into the answer, which takes text deltas
      // alone.
      in_thinking_ |= base::get_string(base::member(event, "content_block"), "type") == "thinking";
    } else if (type == "content_block_delta") {
      if (base::get_string(delta, "type") == "text_delta")
        answer_.text += base::string_or(delta, "text");
      if (in_thinking_) thinking_bytes_ += base::string_or(delta, "thinking").size();
    } else if (type == "content_block_stop") {
      in_thinking_ = false;
    } else if (type == "message_stop") {
      ended_ = true;
    }
  }

  void take_input_usage(const Json& usage) {
    answer_.input_tokens = base::get_u64(usage, "input_tokens").value_or(0);
    answer_.cache_read_tokens = base::get_u64(usage, "cache_read_input_tokens").value_or(0);
    answer_.cache_creation_tokens = base::get_u64(usage, "cache_creation_input_tokens").value_or(0);
  }

  SubagentLlmResponse answer_;
  std::size_t thinking_bytes_ = 0;
  bool in_thinking_ = false;
  std::string event_name_;
  bool ended_ = false;
};

void log_answer(const SubagentLlmResponse& answer, std::string_view tier) {
  const auto lines = base::lines(answer.text).size();
  LOG.info(
      "[doc_subagent] LLM response: stop_reason={}, input={}, output={}, thinking~={}, "
      "cache_read={}, code_lines={}, model={}",
      answer.stop_reason, answer.input_tokens, answer.output_tokens, answer.thinking_tokens,
      answer.cache_read_tokens, lines, tier);
  // Only a warning: running into the token limit is a stop reason like any other to the reader, so
  // the cut script is returned as a success and truncated() is how a caller can tell.
  if (answer.truncated()) {
    LOG.warn("[doc_subagent] Code likely TRUNCATED (stop_reason=max_tokens, {} tokens, {} lines)",
             answer.output_tokens, lines);
  }
}

}  // namespace

Result<SubagentLlmResponse> call_subagent_llm(const Operation& operation, std::string_view system,
                                              std::string_view message, std::string_view tier,
                                              const SubagentCallMeta& meta) {
  const auto events = post(operation.context, request_body(system, message, tier, meta),
                           request_headers(operation, tier, meta));
  // Asked before the outcome of the request is looked at, so that a call the user stopped ends as
  // cancelled and not as an HTTP failure.
  TRY(operation.check_not_cancelled());
  if (!events) return std::unexpected(events.error());
  auto answer = TRY(AnswerReader().read(*events));
  // Keeps the promise that `text` is never empty. An answer made of thinking alone ends here,
  // although its stream was complete.
  if (answer.text.empty()) return fail("No text content received from LLM");
  log_answer(answer, tier);
  return answer;
}

}  // namespace velmar_desktop::tools::doc_subagent::llm
