#pragma once

#include "agent/stream_result.h"
#include "runner/turn/loop.h"

namespace velmar_desktop::agent::runner {

/// Takes a reply without tool calls. It ends the run, unless it is empty, or was saved as a file
/// that the model is now to present.
Next handle_final_answer(Run& run, const types::StreamResult& reply);

}  // namespace velmar_desktop::agent::runner
