#pragma once

/// Requests to the user's model. The key goes to its server, and into nothing that comes back.

#include "services/backend/answer.h"
#include "services/backend/long_texts.h"
#include "services/call.h"

namespace velmar_services {

enum class Tier { Light, Medium, Heavy };

/// One streamed answer. When this ends, the request is aborted and its usage is logged.
class ModelStream {
 public:
  /// `chat` is the body of a chat request, with the long texts that were set aside from it. Waits
  /// for the model's headers, and refuses with a status that tells the application whether to try
  /// again.
  static Outcome<std::unique_ptr<ModelStream>> open(const Call& call, Json chat, Tier tier,
                                                    LongTexts texts = {});
  ModelStream(const Call& call, const std::string& model);
  ~ModelStream();

  /// The events that have arrived, after waiting for at least one. Empty at the end. A "ping"
  /// stands for each keep-alive of the model's server, and for a while without a byte from it.
  Result<std::vector<Json>> read();
  const Answer& answer() const { return answer_; }
  /// Logs the request in `usage_logs`, unless that has been done.
  void log_usage();

 private:
  std::optional<Json> event_of(std::string_view line) const;

  const Settings& settings_;
  Store& store_;
  std::string user_id_;
  /// Both trees are taken apart only when the stream ends: that takes about as long as building
  /// them, and would otherwise delay the first token.
  Json chat_;
  Json request_;
  std::string request_body_;
  std::optional<base::http::Response> response_;
  std::string unfinished_line_;
  Answer answer_;
  bool usage_logged_ = false;
};

/// The whole text of the answer to a chat request.
Outcome<std::string> ask_model(const Call& call, Json chat, Tier tier);

}  // namespace velmar_services
