#pragma once

#include "base/files.h"

namespace support {

/// A copy of `velmar-drive` in `folder`, beside resources that hold the small search model. Made
/// once; gives the program's path.
fs::path installed_driver(const fs::path& folder);

}  // namespace support
