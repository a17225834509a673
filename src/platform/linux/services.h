#pragma once

/// What other programs of the desktop do for us. Any thread may call these.

#include <string>

#include "base/files.h"

namespace velmar_desktop::platform::native {

Result<> open_url(const std::string& url);
Result<> open_item(const fs::path& path);
/// Selects the item in the file manager; where there is none to ask, opens its folder.
Result<> reveal_item(const fs::path& path);
Result<> handle_scheme(const std::string& scheme, const std::string& entry);
/// Takes an inhibitor lock of the login manager.
std::expected<base::File, int> inhibit_sleep(const std::string& reason);

}  // namespace velmar_desktop::platform::native
