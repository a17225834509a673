#pragma once

#include <optional>

#include "base/files.h"

namespace velmar_desktop::platform {

/// The folder of the running program: `bin/` of the build or of the installation.
fs::path program_dir();
/// `resources/` beside `bin/`.
fs::path resource_dir();
/// `~/.velmar`; none without a home folder.
std::optional<fs::path> user_dir();
/// The user's base folders for applications' data and for their settings.
std::optional<fs::path> data_home();
std::optional<fs::path> config_home();

}  // namespace velmar_desktop::platform
