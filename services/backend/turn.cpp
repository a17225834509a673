/*
 * Records a chat turn in the store: which user message was taken up, and what was answered.
 * Turn::of reads the ids from the request's headers and holds the answer's key; the public methods
 * then write under those ids. The answer is saved from within the answers' `store`, whose callback
 * receives the text given meanwhile, if there is one.
 */
#include "services/backend/turn.h"

#include "services/account/rows.h"

namespace velmar_services {
namespace {

Json metadata_of(const Answer& answer) {
  Json metadata{{"usageMeta",
                 {{"provider", "local"},
                  {"model", answer.model},
                  {"inputTokens", answer.input_tokens},
                  {"outputTokens", answer.output_tokens}}}};
  if (!answer.thinking.empty()) metadata["thinkingContent"] = answer.thinking;
  return metadata;
}

}  // namespace

Turn::Turn(const Call& call)
    : store_(&call.store),
      answers_(&call.answers),
      user_id_(call.caller.user_id),
      conversation_id_(call.request.header("x-conversation-id")),
      user_message_id_(call.request.header("x-user-message-id")),
      assistant_message_id_(call.request.header("x-assistant-message-id")),
      previous_answer_id_(call.request.header("x-prev-assistant-message-id")) {}

std::optional<Turn> Turn::of(const Call& call) {
  Turn turn(call);
  // The previous answer's id is not among the required ones: without it, save_row links the answer
  // to the user's message.
  if (!call.request.header("x-purpose").empty() || turn.conversation_id_.empty() ||
      turn.user_message_id_.empty() || turn.assistant_message_id_.empty()) {
    return std::nullopt;
  }
  turn.held_ = turn.answers_->hold({turn.user_id_, turn.assistant_message_id_});
  return turn;
}

Outcome<> Turn::take_user_message() const {
  const auto database = store_->lock();
  // The first SELECT takes the message's id from the request, without looking for its row; the
  // second adds the queued interjections of the same user and conversation. OR IGNORE skips a row
  // that would break a uniqueness constraint instead of failing.
  TRY(database->run_kept(
      "INSERT OR IGNORE INTO taken_messages SELECT ?1, ?2, ?3 UNION ALL "
      "SELECT ?1, id, ?3 FROM messages WHERE user_id = ?1 AND conversation_id = ?4 "
      "AND status = 'queued' AND json_extract(metadata, '$.interjection')",
      {user_id_, user_message_id_, database->next_time(), conversation_id_}));
  return {};
}

Outcome<> Turn::save_answer(const Answer& answer) const {
  return answers_->store({user_id_, assistant_message_id_}, [&](const auto& given) {
    // Only the text can be replaced: the model, token counts and thinking stay those of `answer`.
    return save_row(answer, given.value_or(answer.text));
  });
}

Outcome<> Turn::save_row(const Answer& answer, const std::string& text) const {
  const Json row{
      {"id", assistant_message_id_},
      {"conversation_id", conversation_id_},
      {"role", "assistant"},
      {"status", "done"},
      {"content", text},
      {"model", answer.model},
      {"input_tokens", answer.input_tokens},
      {"output_tokens", answer.output_tokens},
      {"prev_message_id", previous_answer_id_.empty() ? user_message_id_ : previous_answer_id_},
      {"metadata", metadata_of(answer)}};
  const auto* table = TRY(store_->table("messages"));
  TRY(insert_row(*store_->lock(), *table, user_id_, row, "id"));
  return {};
}

}  // namespace velmar_services
