/*
 * Relays a chat request to the model as an event stream, and replaces the text of a stored answer.
 * A chat is parsed with its long texts set aside, then the turn, if there is one, takes the user
 * message, and only then is the model asked. The reply carries a callback that pumps events from
 * the stream to the application and records the answer before the closing events go out. Without a
 * model, a fixed notice travels in the same event format.
 */
#include "services/backend/chat.h"

#include "base/hash.h"
#include "base/log.h"
#include "base/text.h"
#include "embedded/prompts/services/no_model.txt.h"
#include "services/account/rows.h"
#include "services/backend/model.h"
#include "services/backend/turn.h"

namespace velmar_services {
namespace {

constexpr base::Logger LOG("velmar_services::chat");
constexpr const char* EVENT_STREAM = "text/event-stream";

const std::map<std::string, Tier> TIERS{
    {"light", Tier::Light}, {"medium", Tier::Medium}, {"heavy", Tier::Heavy}};

// The first candidate that is a key of TIERS wins, and an unknown one is skipped, not refused: an
// empty step_tier, "heavy" in x-tier and "light" as the model give "heavy". Since the result is a
// key of TIERS, TIERS.at in relay_chat cannot throw.
std::string tier_name(const Request& request, const Json& chat) {
  for (const auto& name : {base::string_or(chat, "step_tier"), request.header("x-tier"),
                           base::string_or(chat, "model")}) {
    if (TIERS.contains(name)) return name;
  }
  return "medium";
}

/// The events of a message that no model wrote, and that names none.
std::vector<Json> notice_events(std::string_view text) {
  const Json usage{{"input_tokens", 0}, {"output_tokens", 0}};
  return {
      {{"type", "message_start"},
       {"message",
        {{"id", base::uuid_v4()},
         {"type", "message"},
         {"role", "assistant"},
         {"model", ""},
         {"content", Json::array()},
         {"usage", usage}}}},
      {{"type", "content_block_start"},
       {"index", 0},
       {"content_block", {{"type", "text"}, {"text", ""}}}},
      {{"type", "content_block_delta"},
       {"index", 0},
       {"delta", {{"type", "text_delta"}, {"text", text}}}},
      {{"type", "content_block_stop"}, {"index", 0}},
      {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", usage}},
      Json{{"type", "message_stop"}},
  };
}

std::string stream_text(std::span<const Json> events) {
  std::string text;
  for (const auto& event : events) text += event_text(event);
  return text;
}

Outcome<Reply> tell_how_to_set_a_model(const std::optional<Turn>& turn) {
  const std::string notice(base::trim(embedded::prompts_services_no_model_txt));
  // Nothing has been sent yet, so a failure to store can still be returned, whereas record can
  // only log it.
  if (turn) TRY(turn->save_answer({.text = notice}));
  return Reply{.content_type = EVENT_STREAM, .body = stream_text(notice_events(notice))};
}

void record(ModelStream& stream, const std::optional<Turn>& turn) {
  stream.log_usage();
  if (!turn) return;
  const auto saved = turn->save_answer(stream.answer());
  if (!saved) LOG.error("Cannot store the answer: {}", saved.error().message);
}

/// The application shows what the model's server refused, and why, as it stands.
Refusal as_told(Refusal refusal) {
  // Covers model_error and model_unreachable; context_too_small is already plain when it gets
  // here.
  if (refusal.code.starts_with("model_")) refusal.is_plain = true;
  return refusal;
}

/// Passes events on as they come. The last ones are held back until the answer is stored.
bool relay(ModelStream& stream, const std::optional<Turn>& turn, const Reply::Send& send) {
  std::string ending;
  for (auto events = stream.read(); events && !events->empty(); events = stream.read()) {
    const auto held = std::ranges::find_if(*events, [](const Json& event) {
      return base::is_one_of(base::string_or(event, "type"), {"message_stop", "error"});
    });
    // Of a batch [delta, message_stop], the delta goes out now and message_stop joins the ending.
    // When send fails, reading stops, but the whole batch is already part of the answer and is
    // still recorded.
    if (!send(stream_text({events->begin(), held}))) break;
    ending += stream_text({held, events->end()});
    if (stream.answer().error) break;
  }
  record(stream, turn);
  return send(ending) && stream.answer().ended;
}

}  // namespace

Outcome<Reply> relay_chat(const Call& call) {
  auto texts = LongTexts::set_aside(call.request.body);
  auto chat = TRY(Request::object_of(texts.rest()));
  const auto turn = Turn::of(call);
  if (turn) TRY(turn->take_user_message());
  // A sub-agent would take the notice for a model's work, so it gets a failure instead.
  if (!call.settings.has_model() && call.request.header("x-purpose").empty()) {
    return tell_how_to_set_a_model(turn);
  }

  const auto tier = tier_name(call.request, chat);
  auto opened = ModelStream::open(call, std::move(chat), TIERS.at(tier), std::move(texts));
  // No stream has begun, so the failure can still have a status of its own. A sub-agent without a
  // model ends here too, with the 501 from open.
  if (!opened) return std::unexpected(as_told(std::move(opened.error())));
  // If the callback never runs, dropping its last copy destroys the stream, whose destructor then
  // logs the usage.
  const std::shared_ptr stream = std::move(*opened);
  return Reply{
      .content_type = EVENT_STREAM,
      .headers = {{"x-resolved-tier", tier}},
      .stream = [stream, turn](const Reply::Send& send) { return relay(*stream, turn, send); }};
}

Outcome<Reply> update_message_content(const Call& call) {
  const auto body = TRY(call.request.object());
  const auto id = TRY(required_text(body, "message_id"));
  const auto content = base::get_string(body, "content");
  if (!content) return bad_request("\"content\" must be a text");

  const auto& user_id = call.caller.user_id;
  auto answer = Query::of_user(*TRY(call.store.table("messages")), user_id);
  answer.restrict("id = ? AND role = 'assistant'", {id});
  // A relay that is still streaming the answer stores it later, and must not put back its own text.
  const auto found =
      TRY(call.answers.give_text({user_id, id}, std::string(*content), [&]() -> Outcome<bool> {
        return !TRY(update_matching(*call.store.lock(), answer, user_id, {{"content", *content}}))
                    .empty();
      }));
  // Reached only when no row matched and no relay holds the answer. An answer still being streamed
  // counts as found before it has a row.
  if (!found) return refuse(404, "not_found", "No such answer is stored");
  return Reply::json({{"success", true}});
}

}  // namespace velmar_services
