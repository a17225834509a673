#pragma once

/// What a run does with a reply that has arrived.

#include "agent/stream_result.h"
#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// False for a cut-off or empty reply while the run has retries left. A cut-off reply that is
/// accepted gets a mark.
bool accept_reply(Run& run, types::StreamResult& reply);

/// Counts the reply and stores it in the conversation. Fails when it exceeds the token budget.
Result<> record_reply(Run& run, const types::StreamResult& reply, std::uint64_t duration_ms);

bool has_text(const types::StreamResult& reply);

}  // namespace velmar_desktop::agent::runner
