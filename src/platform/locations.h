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

}  // namespace velmar_desktop::platform
