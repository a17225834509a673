#pragma once

#include "base/process.h"

namespace support {

/// Whether this process may start another as an ordinary account.
bool can_start_as_ordinary_user();

/// `command` as an account of no group (65534), which is made the owner of `folders`; the folders
/// above them are opened to it as far as it needs to reach them.
base::Command as_ordinary_user(base::Command command, const std::vector<fs::path>& folders);

}  // namespace support
