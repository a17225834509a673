#pragma once

#include <string>

#include "base/files.h"

namespace velmar_desktop::sandbox {

/// The one statement of what a command of the agent may do, as `velmar-sandbox` reads it.
std::string seatbelt_profile(const fs::path& workspace, bool allow_network, bool read_only);

}  // namespace velmar_desktop::sandbox
