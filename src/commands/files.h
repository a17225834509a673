#pragma once

/// The window's use of the desktop for files. Paths are taken as they come.

#include "commands/command.h"

namespace velmar_desktop::commands {

/// Both answer null when nothing was chosen.
Result<Answer> select_folder(const Call& call);
Result<Answer> save_file_dialog(const Call& call);

Result<Answer> open_file(const Call& call);
Result<Answer> show_in_finder(const Call& call);

Result<Answer> read_file_bytes(const Call& call);
/// Replaces the file, which is how the window restores one, after a backup of what it replaces.
Result<Answer> write_file_bytes(const Call& call);

}  // namespace velmar_desktop::commands
