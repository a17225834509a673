#pragma once

#include "services/backend/long_texts.h"
#include "services/exchange.h"

namespace velmar_services {

/// The body of a chat request as the Messages API takes it: streamed, with one system text, without
/// the keys that only the backend knows, and with the messages repaired where it would refuse them.
/// `texts` holds the long texts of `chat`, and gets the system text when that is long. What is sent
/// is moved out of `chat`.
Outcome<Json> to_model_request(Json& chat, const std::string& model, LongTexts& texts);

}  // namespace velmar_services
