#pragma once

/// Keeping a request within its budget.

#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// Replaces all but the end of a long stored conversation by a summary.
void compact_at_session_start(Run& run);

/// The messages for this turn's model call. They are a copy: of all the ways to shorten them, only
/// a pending hard compaction replaces the stored conversation.
Messages fit_context(Run& run);

}  // namespace velmar_desktop::agent::runner
