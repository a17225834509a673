#include "services/backend/model.h"

#include "base/log.h"
#include "base/text.h"
#include "embedded/prompts/services/no_model.txt.h"
#include "services/account/rows.h"
#include "services/backend/model_request.h"

namespace velmar_services {
namespace {

constexpr base::Logger LOG("velmar_services::model");
constexpr const char* API_VERSION = "2023-06-01";
constexpr auto TIME_LIMIT = std::chrono::minutes(30);
constexpr std::size_t MAX_ERROR_BYTES = 16 << 10;
constexpr std::size_t MAX_CAUSE_BYTES = 300;
constexpr std::size_t MAX_LINE_BYTES = 32 << 20;
constexpr int OVERLOADED = 529;
/// A client that hears nothing for long takes the answer for lost, though the model's server may
/// still be reading a long prompt.
constexpr auto PING_AFTER = std::chrono::seconds(15);
/// What a turn's system prompt and tools take, with room for the conversation.
constexpr int MIN_CONTEXT_TOKENS = 16384;

/// The keep-alive of the stream that the application reads.
Json ping() {
  return {{"type", "ping"}};
}

const std::string& model_of(const Settings& settings, Tier tier) {
  if (tier == Tier::Light && !settings.light_model.empty()) return settings.light_model;
  if (tier == Tier::Heavy && !settings.heavy_model.empty()) return settings.heavy_model;
  return settings.model;
}

/// Servers quote a key that they refuse.
std::string without_key(std::string_view text, const Settings& settings) {
  return base::replace_all(text, settings.model_key, "[key]");
}

/// The server's address as the window and the log may name it: without the name and password that
/// it may carry before its host.
std::string shown_address(const Settings& settings) {
  std::string address = without_key(settings.model_url, settings);
  const auto host = address.find("://");
  if (host == std::string::npos) return address;
  const auto start = host + 3;
  const auto end = std::min(address.find_first_of("/?#", start), address.size());
  const auto at = address.rfind('@', end - 1);
  if (at == std::string::npos || at < start) return address;
  return address.erase(start, at + 1 - start);
}

/// The application tries again after 429, 500, 502, 503 and 504 only.
int status_to_pass_on(int status) {
  if (status == OVERLOADED) return 503;
  if (status == 408) return 504;
  return status < 400 || status > 504 ? 502 : status;
}

/// A local server whose context is too small for a turn refuses every chat, so the user is told
/// what to change: room for a turn, and for this request if it needs more.
std::optional<Refusal> context_refusal(const Json& error) {
  if (base::string_or(error, "type") != "exceed_context_size_error") return std::nullopt;
  const auto needed = base::as_u64(base::member(error, "n_prompt_tokens"));
  const auto room = base::as_u64(base::member(error, "n_ctx"));
  if (!needed || !room) return std::nullopt;
  Refusal refusal(
      400, "context_too_small",
      fmt::format("The model's server has room for {} tokens, but this request needs "
                  "{}: its context must be raised, to at least {} tokens.",
                  *room, *needed, std::max<std::uint64_t>(MIN_CONTEXT_TOKENS, *needed)));
  refusal.is_plain = true;
  return refusal;
}

/// What a server gave as the reason, on one line and short enough for a sentence.
std::string cause_of(std::string_view text, const Settings& settings) {
  std::string line;
  for (const char c : without_key(text, settings)) {
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!space) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  return base::shorten(base::trim(line), MAX_CAUSE_BYTES);
}

/// A server that is busy or broken, whether it refused the call or failed in its answer.
std::string failing_text(std::string_view what, std::string_view cause) {
  return fmt::format("The model's server is overloaded or failing ({}: {}): try again later.", what,
                     cause);
}

/// What the user must check, in a sentence that the window shows as it stands.
std::string refusal_text(int status, std::string_view cause, std::string_view model) {
  if (status == 401 || status == 403) {
    return fmt::format("The model's server refused the key ({}: {}): check VELMAR_MODEL_KEY.",
                       status, cause);
  }
  if (status == 404) {
    return fmt::format(
        "The model's server does not know the model \"{}\" ({}: {}): check VELMAR_MODEL, and "
        "that VELMAR_MODEL_URL is the server's base address.",
        model, status, cause);
  }
  if (status == 408 || status == 429 || (status >= 500 && status != 501)) {
    return failing_text(std::to_string(status), cause);
  }
  return fmt::format("The model's server answered {}: {}", status, cause);
}

Refusal refusal_of(base::http::Response& response, const Settings& settings,
                   std::string_view model) {
  const auto body = response.read_all(MAX_ERROR_BYTES).value_or("");
  const auto parsed = base::parse_json(body).value_or(nullptr);
  const auto& error = base::member(parsed, "error");
  if (auto refusal = context_refusal(error)) return std::move(*refusal);
  // Some servers give the reason as the error itself.
  const auto cause =
      error.is_string() ? error.get<std::string>() : base::string_or(error, "message", body);
  Refusal refusal(status_to_pass_on(response.status()), "model_error",
                  refusal_text(response.status(), cause_of(cause, settings), model));
  if (const auto wait = response.header("retry-after")) {
    refusal.headers.emplace_back("Retry-After", *wait);
  }
  return refusal;
}

Outcome<base::http::Response> post(const Call& call, std::string_view body,
                                   std::string_view model) {
  const auto& settings = call.settings;
  base::http::Request request{
      .method = "POST",
      .url = settings.model_url + "/v1/messages",
      .headers = {{"content-type", "application/json"},
                  {"accept-encoding", "identity"},
                  {"anthropic-version", API_VERSION}},
      .body = body,
      .timeout = TIME_LIMIT,
  };
  if (!settings.model_key.empty()) request.headers.emplace_back("x-api-key", settings.model_key);

  auto response = base::http::send(request, call.request.stop);
  if (!response) {
    return refuse(
        502, "model_unreachable",
        fmt::format("The model's server cannot be reached at {} ({}): check that it runs, and "
                    "that VELMAR_MODEL_URL is its address.",
                    shown_address(settings), cause_of(response.error().message, settings)));
  }
  if (!response->ok()) return std::unexpected(refusal_of(*response, settings, model));
  return std::move(*response);
}

Outcome<> write_usage(Store& store, const std::string& user_id, const Answer& answer) {
  const Json row{{"model", answer.model},
                 {"input_tokens", answer.input_tokens},
                 {"output_tokens", answer.output_tokens},
                 {"total_tokens", std::int64_t{answer.input_tokens} + answer.output_tokens},
                 {"cache_read_tokens", answer.cache_read_tokens},
                 {"cache_creation_tokens", answer.cache_creation_tokens}};
  const auto* table = TRY(store.table("usage_logs"));
  TRY(insert_row(*store.lock(), *table, user_id, row));
  return {};
}

}  // namespace

Outcome<std::unique_ptr<ModelStream>> ModelStream::open(const Call& call, Json chat, Tier tier,
                                                        LongTexts texts) {
  if (!call.settings.has_model()) {
    return refuse(501, "no_model",
                  std::string(base::trim(embedded::prompts_services_no_model_txt)));
  }
  const auto& model = model_of(call.settings, tier);
  auto stream = std::make_unique<ModelStream>(call, model);
  stream->chat_ = std::move(chat);
  stream->request_ = TRY(to_model_request(stream->chat_, model, texts));
  stream->request_body_ = texts.dump(stream->request_);
  stream->response_ = TRY(post(call, stream->request_body_, model));
  return stream;
}

ModelStream::ModelStream(const Call& call, const std::string& model)
    : settings_(call.settings),
      store_(call.store),
      user_id_(call.caller.user_id),
      answer_{.model = model} {}

ModelStream::~ModelStream() {
  if (response_) log_usage();
}

std::optional<Json> ModelStream::event_of(std::string_view line) const {
  // The server's own keep-alive, which it sends while it reads the prompt.
  if (line.starts_with(':')) return ping();
  const auto data = base::strip_prefix(line, "data:");
  if (!data) return std::nullopt;
  auto event = base::parse_json(*data).value_or(nullptr);
  if (auto* error = base::find_member(event, "error"); error != nullptr && !error->is_null()) {
    const auto type = base::string_or(*error, "type", "api_error");
    const auto cause = base::string_or(*error, "message", base::dump(*error));
    // Said as a refusal is, since the window shows it as it stands.
    return Json{
        {"type", "error"},
        {"error",
         {{"type", type},
          {"message", failing_text(cause_of(type, settings_), cause_of(cause, settings_))}}}};
  }
  if (!base::get_string(event, "type")) return std::nullopt;
  return event;
}

Result<std::vector<Json>> ModelStream::read() {
  std::vector<Json> events;
  while (events.empty()) {
    auto read = response_->read_chunk(PING_AFTER);
    if (!read && read.error().kind == base::http::Error::Kind::Silence) {
      events.push_back(ping());
      break;
    }
    const auto chunk = TRY(std::move(read));
    if (chunk.empty()) break;
    unfinished_line_ += chunk;
    if (unfinished_line_.size() > MAX_LINE_BYTES) return fail("an event is too long");
    if (!chunk.contains('\n')) continue;

    const auto end = unfinished_line_.rfind('\n') + 1;
    for (const auto line : base::lines(std::string_view(unfinished_line_).substr(0, end))) {
      if (auto event = event_of(line)) events.push_back(std::move(*event));
    }
    unfinished_line_.erase(0, end);
  }
  for (const auto& event : events) answer_.add(event);
  return events;
}

void ModelStream::log_usage() {
  if (std::exchange(usage_logged_, true)) return;
  const auto written = write_usage(store_, user_id_, answer_);
  if (!written) LOG.error("Cannot log the usage: {}", written.error().message);
}

Outcome<std::string> ask_model(const Call& call, Json chat, Tier tier) {
  const auto stream = TRY(ModelStream::open(call, std::move(chat), tier));
  for (auto events = stream->read(); events && !events->empty();) events = stream->read();

  const auto& answer = stream->answer();
  if (answer.error) return refuse(502, "model_error", *answer.error);
  if (!answer.ended) return refuse(502, "model_error", "The model's answer broke off");
  return std::string(base::trim(answer.text));
}

}  // namespace velmar_services
