#pragma once

#include <optional>
#include <string_view>

#include "base/files.h"

namespace velmar_desktop::logging {

/// `$XDG_STATE_HOME/velmar`, by default `~/.local/state/velmar`.
fs::path log_dir();
fs::path log_path();
fs::path traces_dir();
/// Where an earlier version kept the logs: `~/Library/Logs/velmar`.
std::optional<fs::path> earlier_log_dir();
/// Moves that folder to `log_dir()` while there is none there yet, and says whether it moved.
Result<bool> move_earlier_logs();

/// The logs hold whole conversations, so only the user may read them.
inline constexpr mode_t PRIVATE_DIR = 0700;
inline constexpr mode_t PRIVATE_FILE = 0600;

/// Creates the folder with its missing parents, and closes an existing one to others.
bool make_private_dir(const fs::path& folder);
/// Opens a file of the logs, which is created private and made so if it was not. Links are refused.
std::optional<base::File> open_private(const fs::path& path, int flags);

/// Appends a time-stamped line to the debug log, which rolls over at 5 MiB. Failures are ignored.
void append_log_line(std::string_view line);

}  // namespace velmar_desktop::logging
