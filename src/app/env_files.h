#pragma once

#include "base/files.h"

namespace velmar_desktop::app {

/// Loads the nearest ".env.local", then the nearest ".env", at or above `folder`. A variable that
/// is set keeps its value, and the files set only the application's own settings ("VELMAR_..."),
/// not those of the sandbox or the PDF reader's program. Call it before any thread starts.
void load_env_files(const fs::path& folder);

}  // namespace velmar_desktop::app
