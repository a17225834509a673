#pragma once

#include <memory>
#include <span>

#include "platform/shell.h"

namespace velmar_desktop::platform::native {

/// Joins the desktop session as the one running instance of `application_id`. When there is one
/// already, hands `args` (the program's name first) to it and yields null. Fails without a display.
Result<std::unique_ptr<Shell>> start_shell(const std::string& application_id,
                                           std::span<char*> args);

}  // namespace velmar_desktop::platform::native
