#pragma once

#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "support/driver.h"

namespace support {

/// This process's own user (none), and another when it runs as root.
std::vector<const char*> users();

/// `command` run as `user` (none: as it is), to whom everything below `planted` is handed first.
base::Command as_user(base::Command command, const char* user, const fs::path& planted);

/// What each backup of `file` that the history lists holds, newest first: "missing" where its copy
/// is gone, and "large" for one over 1 MiB, which is not read whole (it may be sparse).
std::vector<std::string> versions_of(Driver& driver, const fs::path& file);

}  // namespace support
