#pragma once

#include "backend/client.h"

namespace velmar_desktop::backend {

/// As long as a model call may take. It only keeps a silent backend from holding a run for good.
inline constexpr std::chrono::seconds WRITING_LIMIT{600};

/// A text that the backend's model wrote, and what that cost.
struct ChargedText {
  std::string text;
  double credits = 0;
};

/// Posts to "/api/<endpoint>" and takes the string under `key` from the answer.
Result<ChargedText> request_text(const Client& client, std::string_view endpoint, const Json& body,
                                 std::string_view key, std::stop_token stop,
                                 base::Duration limit = WRITING_LIMIT);

}  // namespace velmar_desktop::backend
