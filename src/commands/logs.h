#pragma once

#include "commands/command.h"

namespace velmar_desktop::commands {

Result<Answer> write_log_line(const Call& call);
Result<Answer> get_log_path(const Call& call);
Result<Answer> get_traces_dir(const Call& call);
/// The paths of the newest traces.
Result<Answer> list_trace_files(const Call& call);

}  // namespace velmar_desktop::commands
