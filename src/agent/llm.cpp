/*
 * Sends a chat request to the backend over HTTP and forwards the streamed reply to the window as
 * it arrives. `stream` builds the body and headers once and then loops over `Call::attempt`; a
 * failure comes back as a `FailedAttempt`, whose optional `Retry` decides between waiting for
 * another attempt and giving up. `parse_sse_stream` feeds the chunks to a `StreamParser` and, when
 * the body breaks off, asks `recover` whether the partial reply is kept. `end_with_cut_off_line`
 * and `written_bytes` must agree on what is added to a reply that ran out of time. `summarize` is
 * a separate request without retries.
 */
#include "agent/llm.h"

#include <algorithm>

#include "agent/stream_parser.h"
#include "base/log.h"
#include "base/number.h"
#include "base/text.h"

namespace velmar_desktop::agent::llm {
namespace {

using namespace std::chrono_literals;
using base::http::Response;
using HttpError = base::http::Error;
using types::StreamResult;

constexpr base::Logger LOG("velmar_desktop::agent::llm");

constexpr std::uint32_t MAX_ATTEMPTS = 3;
constexpr int MAX_TOKENS = 16000;
constexpr auto SUMMARIZE_LIMIT = 15s;
// The wait before the second attempt; `back_off` triples it for the third. That gives 2 s and 6 s
// after a failed request, 5 s and 15 s after a broken stream.
constexpr std::uint64_t REQUEST_DELAY_MS = 2000;
constexpr std::uint64_t STREAM_DELAY_MS = 5000;
constexpr std::uint64_t MAX_RETRY_AFTER_SECONDS = 30;
constexpr std::size_t MAX_ERROR_BODY_BYTES = 1 << 20;

/// The keys are written in their sorted order. The conversation is large, so it is serialised
/// where it lies instead of being copied into a tree.
std::string build_body(const ChatRequest& request) {
  std::string body;
  // The first member opens the object and later ones put a comma before themselves. Keys are not
  // escaped, so they must be plain literals, and `json` must already be valid JSON.
  const auto add = [&](std::string_view key, std::string_view json) {
    body.append(body.empty() ? "{\"" : ",\"").append(key).append("\":").append(json);
  };
  const auto add_given = [&](std::string_view key, const auto& value) {
    if (value) add(key, base::dump(Json(*value)));
  };
  // Both budgets stay below `MAX_TOKENS`; 0 leaves the "thinking" member out.
  const int budget = request.thinking_level == "low"    ? 2048
                     : request.thinking_level == "high" ? 8192
                                                        : 0;

  add_given("connected_services", request.connected_services);
  add_given("local_tool_count", request.local_tool_count);
  add("max_tokens", std::to_string(MAX_TOKENS));
  add("messages", base::dump(request.messages));
  add("mode", base::json_quote(request.mode.value_or("auto")));
  add_given("router_context", request.router_context);
  add_given("step_tier", request.step_tier);
  add("stream", "true");
  if (!request.system_dynamic.empty())
    add("system_dynamic", base::json_quote(request.system_dynamic));
  if (!request.system_static.empty()) add("system_static", base::json_quote(request.system_static));
  if (budget > 0) add("thinking", base::dump(Json{{"type", "enabled"}, {"budget_tokens", budget}}));
  add_given("tool_names", request.tool_names);
  if (!request.tools.empty()) add("tools", base::dump(request.tools));
  // "max_tokens" is added unconditionally, so an object has been opened by now even when every
  // optional field is absent.
  body += '}';
  return body;
}

base::http::Headers build_headers(const ChatRequest& request) {
  // Asks for an uncompressed body, since the chunks go to the parser as they come.
  base::http::Headers headers = {{"accept-encoding", "identity"},
                                 {"x-conversation-id", request.conversation_id},
                                 {"x-assistant-message-id", request.assistant_message_id}};
  const auto add_given = [&](const char* name, const std::optional<std::string>& value) {
    if (value) headers.emplace_back(name, *value);
  };
  add_given("x-user-message-id", request.user_message_id);
  add_given("x-purpose", request.purpose);
  if (request.purpose == "subagent") headers.emplace_back("x-no-cache", "true");
  add_given("x-prev-assistant-message-id", request.prev_assistant_message_id);
  add_given("x-tier", request.tier);
  return headers;
}

struct Retry {
  std::uint64_t delay_ms;
  /// For the log.
  std::string warning;
  /// For the result of a later attempt.
  std::string reason;
};

struct FailedAttempt {
  std::string error;
  /// None when another attempt cannot help.
  std::optional<Retry> retry;
};

std::uint64_t back_off(std::uint64_t first_delay_ms, std::uint32_t attempt) {
  return attempt == 1 ? first_delay_ms : back_off(first_delay_ms * 3, attempt - 1);
}

FailedAttempt no_response(const HttpError& error, std::uint32_t attempt) {
  // Setting only the error leaves `retry` empty, which ends the call at once.
  if (error.kind == HttpError::Kind::Cancelled) return {CANCELLED};
  // A server that cannot prove who it is will not learn to, and its text says what is wrong.
  if (error.kind == HttpError::Kind::Untrusted) return {error.message};
  const bool timeout = error.kind == HttpError::Kind::Timeout;
  return {fmt::format("HTTP request failed (timeout={}): {}", timeout, error.message),
          Retry{back_off(REQUEST_DELAY_MS, attempt),
                fmt::format("HTTP request failed (attempt {}/{}, timeout={}): {}", attempt,
                            MAX_ATTEMPTS, timeout, error.message),
                fmt::format("http_error: timeout={}, err={}", timeout, error.message)}};
}

std::optional<Retry> retry_for_status(const Response& response, std::uint32_t attempt) {
  const int status = response.status();
  auto delay = back_off(REQUEST_DELAY_MS, attempt);
  if (status == 429) {
    // A parsed wait in seconds replaces the back-off. It is capped before it is multiplied, so a
    // huge number cannot overflow: 120 becomes 30, hence 30000 ms.
    if (const auto seconds = base::parse_u64(response.header("retry-after").value_or(""))) {
      delay = std::min(*seconds, MAX_RETRY_AFTER_SECONDS) * 1000;
    }
    return Retry{delay, fmt::format("Rate limited 429 (attempt {}/{})", attempt, MAX_ATTEMPTS),
                 fmt::format("rate_limit_429: retry_after={}ms", delay)};
  }
  // With any other status, 400 for example, the call fails without a further attempt.
  if (status != 500 && status != 502 && status != 503 && status != 504) return std::nullopt;
  return Retry{delay,
               fmt::format("Retryable error {} (attempt {}/{})", status, attempt, MAX_ATTEMPTS),
               fmt::format("server_error_{}", status)};
}

FailedAttempt refused(Response& response, std::uint32_t attempt) {
  if (response.status() == 402) return {INSUFFICIENT_CREDITS};
  auto retry = retry_for_status(response, attempt);
  const bool last = !retry || attempt == MAX_ATTEMPTS;
  // The body is read only when this error will be returned, because a retried attempt passes on
  // just its `reason`. If reading fails, the text holds the status alone.
  const auto body = last ? response.read_all(MAX_ERROR_BODY_BYTES).value_or("") : "";
  return {fmt::format("API error ({}): {}", base::http::status_text(response.status()),
                      base::to_valid_utf8(body)),
          std::move(retry)};
}

FailedAttempt broken_stream(const std::string& error, std::uint32_t attempt) {
  return {error,
          Retry{back_off(STREAM_DELAY_MS, attempt),
                fmt::format("Stream error (attempt {}/{}): {}", attempt, MAX_ATTEMPTS, error),
                fmt::format("stream_error: {}", error)}};
}

std::optional<std::string> resolved_tier(const Response& response) {
  const auto printable = [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); };
  const auto tier = response.header("x-resolved-tier");
  // One character outside tab and printable ASCII discards the whole value; the reply itself is
  // still accepted, only without a tier.
  if (!tier || !std::ranges::all_of(*tier, printable)) return std::nullopt;
  return std::string(*tier);
}

/// What all attempts of one call share.
struct Call {
  std::expected<StreamResult, FailedAttempt> attempt(std::uint32_t number) const {
    const auto sent = base::now();
    auto response = client.open("/api/chat", body, options);
    if (!response) return std::unexpected(no_response(response.error(), number));
    // Covers the time until `open` returns, not the reading of the body. Earlier attempts and the
    // waits between them are not counted either, as each attempt takes its own `sent`.
    const auto connect_ms = base::millis_since(sent);
    if (!response->ok()) return std::unexpected(refused(*response, number));

    auto result =
        parse_sse_stream(*response, resolved_tier(*response), session_id, app, silence_limit);
    if (!result) return std::unexpected(broken_stream(result.error(), number));
    result->connect_ms = connect_ms;
    result->task_complex = response->header("x-task-complex") == "true";
    // The two results differ in their error type, so the value is moved out and wrapped anew.
    return std::move(*result);
  }

  // The client, the app and the text behind `session_id` are borrowed and must outlive the call.
  // `stream` fills these members by position, so their order matters.
  const backend::Client& client;
  platform::AppHandle& app;
  std::string_view session_id;
  base::Duration silence_limit;
  std::string body;
  backend::CallOptions options;
};

/// Succeeds when the reply is worth keeping although its stream broke.
Result<> recover(const HttpError& error, bool has_content, base::Duration silence_limit) {
  // Cancelling comes before the question of content: partial text is dropped then, however much
  // has arrived.
  if (error.kind == HttpError::Kind::Cancelled) return std::unexpected(CANCELLED);
  if (error.kind == HttpError::Kind::Silence) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(silence_limit).count();
    if (!has_content) return fail("Stream read timeout: no data for {}s", seconds);
    LOG.warn("Stream read timeout ({}s) with partial content, returning partial result", seconds);
  } else {
    // An overall timeout lands here too. With content it becomes a partial result, which
    // `parse_sse_stream` marks as out of time; without content it is an error that `stream` may
    // retry.
    if (!has_content) return fail("Stream read error: {}", error.message);
    LOG.warn("Stream read error with partial content, recovering: {}", error.message);
  }
  return {};
}

/// The line reaches the window the way the text before it did.
void end_with_cut_off_line(StreamResult& result, std::string_view session_id,
                           platform::AppHandle& app) {
  auto& texts = result.text_blocks;
  auto line = cut_off_line();
  // Looks at the joined text because blocks may exist and all be empty, in which case no separator
  // is wanted.
  if (!base::join(texts, "").empty()) line.insert(0, "\n\n");
  if (texts.empty()) texts.emplace_back();
  texts.back() += line;
  // `line` is moved away here, so the result has to receive its copy first.
  types::emit(app, session_id, types::AgentEvent::TextDelta{std::move(line)});
}

}  // namespace

Result<StreamResult> stream(const backend::Client& client, const ChatRequest& request,
                            platform::AppHandle& app, std::stop_token stop) {
  const Call call{client,
                  app,
                  request.session_id,
                  request.silence_limit,
                  build_body(request),
                  {.timeout = REQUEST_LIMIT, .stop = stop, .headers = build_headers(request)}};
  std::vector<std::string> retry_reasons;
  // The condition checks only for a stop; the attempt limit is enforced by the return inside the
  // loop. If `stop` has already fired, nothing is sent.
  for (std::uint32_t attempt = 1; !stop.stop_requested(); ++attempt) {
    auto result = call.attempt(attempt);
    if (result) {
      result->retries = attempt - 1;
      result->retry_reasons = std::move(retry_reasons);
      return std::move(*result);
    }
    // Has to precede the look at `retry`: a cancelled stream passes through `broken_stream`, which
    // attaches a retry to whatever error it gets. A reply that was completed before the stop was
    // noticed has already been returned above.
    if (stop.stop_requested()) break;

    const auto& [error, retry] = result.error();
    if (!retry || attempt == MAX_ATTEMPTS) return std::unexpected(error);
    LOG.warn("{}. Retrying in {}ms", retry->warning, retry->delay_ms);
    retry_reasons.push_back(retry->reason);
    // The sleep is given `stop` as well, and the loop condition checks it again before the next
    // request.
    base::sleep_for(std::chrono::milliseconds(retry->delay_ms), stop);
  }
  return std::unexpected(CANCELLED);
}

Result<StreamResult> parse_sse_stream(Response& response, std::optional<std::string> resolved_tier,
                                      std::string_view session_id, platform::AppHandle& app,
                                      base::Duration silence_limit) {
  StreamParser parser([&](auto event) { types::emit(app, session_id, std::move(event)); });
  auto chunk = response.read_chunk(silence_limit);
  // An empty chunk is the regular end of the body, while a read error leaves `chunk` without a
  // value. After the loop `!chunk` therefore means that the stream broke off.
  for (; chunk && !chunk->empty(); chunk = response.read_chunk(silence_limit)) {
    TRY(parser.feed(*chunk));
  }
  // Must run before `finish`, which consumes the parser. When nothing is worth keeping, this
  // returns the error.
  if (!chunk) TRY(recover(chunk.error(), parser.has_content(), silence_limit));

  auto result = std::move(parser).finish(!chunk);
  result.out_of_time = !chunk && chunk.error().kind == HttpError::Kind::Timeout;
  if (result.out_of_time) end_with_cut_off_line(result, session_id, app);
  result.resolved_tier = std::move(resolved_tier);
  return result;
}

std::string cut_off_line() {
  // The cast drops a remainder: 600 s reads as 10 minutes, but 90 s would read as 1.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(REQUEST_LIMIT);
  return fmt::format(
      "[This answer was cut off: one call of the model may take at most {} minutes.]",
      minutes.count());
}

// Undoes `end_with_cut_off_line` by size. The line has 77 bytes, so 100 written bytes make 100 + 2
// + 77 = 179, and 179 - 77 - 2 gives 100 again. With nothing written the total is just 77, which
// gives 0. A changed separator must be changed here too.
std::size_t written_bytes(const StreamResult& reply) {
  const auto bytes = base::join(reply.text_blocks, "").size();
  if (!reply.out_of_time) return bytes;
  const auto line = cut_off_line().size();
  // The line stands apart from the text before it, if there is any.
  return bytes > line ? bytes - line - 2 : 0;
}

Result<std::string> summarize(const backend::Client& client, std::span<const Json> messages,
                              std::optional<std::string_view> conversation_id,
                              std::stop_token stop) {
  // Unlike in `build_body`, the messages are copied into a tree here.
  Json body = {{"messages", Json::array_t(messages.begin(), messages.end())}};
  if (conversation_id) body["conversation_id"] = *conversation_id;

  const auto reply = TRY(with_context(
      client.post("/api/summarize", body, {.timeout = SUMMARIZE_LIMIT, .stop = std::move(stop)}),
      "Summarize request failed"));
  if (!reply.ok()) return fail("Summarize API error ({}): {}", reply.status_text(), reply.body);
  const auto answer = TRY(with_context(reply.json(), "Summarize parse error"));
  const auto summary = base::get_string(answer, "summary");
  if (!summary) return std::unexpected("Summarize response missing summary field");
  return std::string(*summary);
}

}  // namespace velmar_desktop::agent::llm
