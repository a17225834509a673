#pragma once

#include "commands/command.h"

namespace velmar_desktop::commands {

/// Both apply to the runs that start afterwards.
Result<Answer> set_file_history_config(const Call& call);
Result<Answer> set_audit_config(const Call& call);

Result<Answer> power_hold(const Call& call);
Result<Answer> power_release(const Call& call);
Result<Answer> power_status(const Call& call);

}  // namespace velmar_desktop::commands
