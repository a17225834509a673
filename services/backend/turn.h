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
  /// A second attempt replaces what the first has saved.
  Outcome<> save_answer(const Answer& answer) const;

 private:
  explicit Turn(const Call& call);

  Store* store_;
  std::string user_id_;
  std::string conversation_id_;
  std::string user_message_id_;
  std::string assistant_message_id_;
  std::string previous_answer_id_;
};

}  // namespace velmar_services
