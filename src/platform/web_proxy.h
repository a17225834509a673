#pragma once

#include <string_view>

namespace velmar_desktop::platform {

/// Whether the desktop's proxy settings send a web engine's request for `url` through a proxy,
/// which then finds the host's address itself.
bool goes_through_proxy(std::string_view url);

}  // namespace velmar_desktop::platform
