#pragma once

#include "commands/command.h"

namespace velmar_desktop::commands {

Result<Answer> browser_open(const Call& call);
Result<Answer> browser_close(const Call& call);
Result<Answer> browser_navigate_to(const Call& call);
Result<Answer> browser_go_back(const Call& call);
Result<Answer> browser_go_forward(const Call& call);
Result<Answer> browser_reload(const Call& call);
Result<Answer> browser_update_bounds(const Call& call);

}  // namespace velmar_desktop::commands
