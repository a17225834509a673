#pragma once

#include "base/files.h"
#include "base/result.h"

namespace velmar_desktop::tools {

inline constexpr const char* READ_ONLY_REFUSAL =
    "Read-only mode: cannot write files outside .velmar/. Switch to Read & Write mode to create "
    "files.";

/// The test of a write in read-only mode: only what really lands inside `.velmar/` passes.
/// `path` is absolute, or relative to the workspace.
Result<> check_read_only_write(const fs::path& path, const fs::path& workspace);

}  // namespace velmar_desktop::tools
