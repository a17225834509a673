#pragma once

#include "platform/linux/toolkit.h"
#include "platform/shell.h"

namespace velmar_desktop::platform::native {

/// The icon stays in the tray for as long as the object lives.
Result<Object<GtkStatusIcon>> create_status_icon(TrayOptions options);
bool is_tray_running();

}  // namespace velmar_desktop::platform::native
