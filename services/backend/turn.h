#pragma once

#include "services/backend/answer.h"
#include "services/call.h"

namespace velmar_services {

/// The rows of a chat request that answers a user's message. The window saves only that message,
/// and always as "queued".
class Turn {
 public:
  /// None for a request that the agent makes for a purpose of its own.
  static std::optional<Turn> of(const Call& call);

  /// Marks the message as done for good, and with it what the user has interjected meanwhile.
  Outcome<> take_user_message() const;
  /// A second attempt replaces what the first has saved. A text that the application has given the
  /// answer meanwhile stands in for the model's.
  Outcome<> save_answer(const Answer& answer) const;

 private:
  explicit Turn(const Call& call);
  Outcome<> save_row(const Answer& answer, const std::string& text) const;

  Store* store_;
  LiveAnswers* answers_;
  std::string user_id_;
  std::string conversation_id_;
  std::string user_message_id_;
  std::string assistant_message_id_;
  std::string previous_answer_id_;
  /// While the request is answered.
  std::shared_ptr<const LiveAnswers::Key> held_;
};

}  // namespace velmar_services
