#pragma once

#include <optional>

#include "agent/stream_result.h"
#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// Calls the model with `context` and stores its reply in the conversation. Yields none for a reply
/// that was of no use and is to be asked for again.
Result<std::optional<types::StreamResult>> call_model(Run& run, Messages context);

}  // namespace velmar_desktop::agent::runner
