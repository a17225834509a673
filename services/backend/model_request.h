#pragma once

#include "services/exchange.h"

namespace velmar_services {

/// The body of a chat request as the Messages API takes it: streamed, with one system text, without
/// the keys that only the backend knows, and with the messages repaired where it would refuse them.
Outcome<Json> to_model_request(Json chat, const std::string& model);

}  // namespace velmar_services
