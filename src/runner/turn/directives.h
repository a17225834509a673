#pragma once

/// The user's standing instructions, which are repeated to the model in every turn.

#include <span>
#include <string>

#include "runner/run.h"

namespace velmar_desktop::agent::runner {

/// Those of the session's earlier messages and of the workspace context file.
void load_user_directives(Run& run);

/// Takes a new directive from the latest user message, and keeps it for later runs too.
void pick_up_directive(Run& run, std::span<const Json> messages);

/// Their section of the system prompt; empty when there are none.
std::string directives_section(const Run& run);

}  // namespace velmar_desktop::agent::runner
