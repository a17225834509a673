#pragma once

#include "commands/command.h"

namespace velmar_desktop::commands {

/// Stores a file that the user attached where the agent can read it, and answers its path.
Result<Answer> copy_file_to_workspace(const Call& call);
/// Answers how many attachments were deleted.
Result<Answer> cleanup_old_attachments(const Call& call);

}  // namespace velmar_desktop::commands
