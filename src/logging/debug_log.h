#pragma once

#include <string_view>

#include "base/files.h"

namespace velmar_desktop::logging {

fs::path log_dir();
fs::path log_path();
fs::path traces_dir();

/// Appends a time-stamped line to the debug log, which rolls over at 5 MiB. Failures are ignored.
void append_log_line(std::string_view line);

}  // namespace velmar_desktop::logging
