#pragma once

#include "services/call.h"

namespace velmar_services {

/// Streams the model's answer, and stores it before the stream ends. Without a model, the user is
/// told how to set one.
Outcome<Reply> relay_chat(const Call& call);
/// Replaces the text of a stored answer.
Outcome<Reply> update_message_content(const Call& call);

}  // namespace velmar_services
