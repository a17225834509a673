#pragma once

/// What the backend says of a message before the model sees it. It is advice: without it, the run
/// goes on.

#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// From the backend, or from the answer that it gave any run in the last five minutes.
void load_connected_services(Run& run);

/// Sets the run's routing, its tier and its router context.
void route_message(Run& run);

}  // namespace velmar_desktop::agent::runner
