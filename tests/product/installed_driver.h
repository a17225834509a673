#pragma once

#include "base/files.h"

namespace support {

/// A copy of `velmar-drive` and its sandbox in `folder`, beside resources that hold the Python
/// runtime and the small search model. Made once; gives the program's path.
fs::path installed_driver(const fs::path& folder);

}  // namespace support
