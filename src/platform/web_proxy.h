#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmar_desktop::platform {

/// The proxy that the desktop's settings name for `url`, as "scheme://host:port"; none for a
/// direct connection.
std::optional<std::string> proxy_for(std::string_view url);

/// Whether the desktop's proxy settings send a request for `url` through a proxy, which then finds
/// the host's address itself.
inline bool goes_through_proxy(std::string_view url) {
  return proxy_for(url).has_value();
}

}  // namespace velmar_desktop::platform
