#pragma once

#include <optional>
#include <string>

#include "base/files.h"

namespace velmar_desktop::sandbox {

/// The one statement of what a command of the agent may do, as `velmar-sandbox` reads it. It may
/// read `~/.velmar` but write none of it, the file history included, nor the logs, wherever the
/// workspace lies.
std::string seatbelt_profile(const fs::path& workspace, bool allow_network, bool read_only);

/// What a child that parses outside bytes may do: read `input`, the system's programs and
/// libraries, the installation's resources and the user's Python packages; start `program` (its
/// real path) and the system's programs; write nothing, and open no socket. None of what it may
/// read can be written by a command of the agent, but for `input` itself.
std::string reader_profile(const fs::path& program, const std::optional<fs::path>& input);

}  // namespace velmar_desktop::sandbox
