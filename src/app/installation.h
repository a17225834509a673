#pragma once

/// The installed folder, and the desktop entries that lead to it.

#include "platform/shell.h"

namespace velmar_desktop::app {

/// The folder that `cmake --install` made; none for a program that runs from anywhere else.
std::optional<fs::path> installation_dir();
/// Whether `folder` is such a folder, and holds nothing that belongs to anyone else.
bool is_installation(const fs::path& folder);

/// Lists an installed copy among the user's applications, as the one that opens its links. The
/// folder may have moved, so this is checked at every start.
Result<> register_installation(platform::Shell& shell);
/// The first half of it: writes the user's entry for the installation in `folder` unless it holds
/// that already. True where it was written.
Result<bool> write_desktop_entry(const fs::path& folder);

bool is_autostart_enabled();
Result<> set_autostart(bool enabled);

}  // namespace velmar_desktop::app
