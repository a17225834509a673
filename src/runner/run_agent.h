#pragma once

#include <stop_token>

#include "platform/app_handle.h"
#include "runner/run_request.h"
#include "state/app_state.h"

namespace velmar_desktop::agent::runner {

/// One run for one chat message. The last thing it does is to send the window "done" or "error",
/// so when it throws, it has sent neither.
void run_agent(const RunRequest& request, platform::AppHandle& app, const state::SharedState& state,
               std::stop_token stop, state::InterjectionChannel& interjections);

}  // namespace velmar_desktop::agent::runner
