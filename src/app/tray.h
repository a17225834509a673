#pragma once

#include "platform/shell.h"

namespace velmar_desktop::tray {

/// The icon from which the hidden window comes back, and the application is quit.
Result<> setup_tray(platform::Shell& shell);

}  // namespace velmar_desktop::tray
