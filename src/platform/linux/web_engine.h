#pragma once

/// What the window's view and the panel both need of WebKit.

#include <optional>

#include <webkit2/webkit2.h>

#include "base/files.h"
#include "platform/linux/toolkit.h"

namespace velmar_desktop::platform::native {

/// Processes and storage that no other context shares. Without a folder, nothing is kept on disk.
Object<WebKitWebContext> create_context(const std::optional<fs::path>& folder);

const char* uri_of(WebKitNavigationAction* action);

}  // namespace velmar_desktop::platform::native
