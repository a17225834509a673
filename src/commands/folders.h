#pragma once

#include "commands/command.h"

namespace velmar_desktop::commands {

/// True only for a folder.
Result<Answer> check_path_exists(const Call& call);
Result<Answer> ensure_dir(const Call& call);

}  // namespace velmar_desktop::commands
