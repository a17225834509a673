#pragma once

/// What the core keeps on disk, read back for the window.

#include "commands/command.h"

namespace velmar_desktop::commands {

/// The user's and the workspace's memory; each is null when it is empty or cannot be read.
Result<Answer> read_memory_files(const Call& call);
Result<Answer> read_audit_trail(const Call& call);
Result<Answer> list_file_history(const Call& call);
/// What the history's copies take on the disk, beside the bound of its settings: the versions kept
/// as the first of their conversations may take it past that.
Result<Answer> file_history_usage(const Call& call);

}  // namespace velmar_desktop::commands
