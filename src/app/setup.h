#pragma once

#include <memory>

#include "commands/command.h"
#include "db/database.h"
#include "platform/shell.h"

namespace velmar_desktop::app {

/// Prepares what the rest of the program expects, once the window exists. A step that fails is
/// logged, and leaves its feature absent. Yields the open database, or null.
std::unique_ptr<db::Database> set_up(platform::Shell& shell, const commands::Core& core);

}  // namespace velmar_desktop::app
