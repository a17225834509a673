#pragma once

#include <string>

#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// `context` without old thinking and, when it is long, with a summary for its middle.
/// `estimate` is that of `context` as it is given.
Messages compact_messages(Run& run, Messages context, std::uint64_t estimate);

/// The facts of the run that the model must still know after a compaction.
std::string build_preserved_context(const Run& run);

/// Counts a compaction. A run that needs many leaves the light tier.
void count_compaction(Run& run, std::uint64_t tokens_before, std::uint64_t tokens_after);

}  // namespace velmar_desktop::agent::runner
