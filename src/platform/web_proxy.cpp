/*
 * Asks GIO's default resolver for the proxies of an address and keeps the first.
 */
#include "platform/web_proxy.h"

#include <gio/gio.h>

namespace velmar_desktop::platform {

std::optional<std::string> proxy_for(std::string_view url) {
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(),
                                            std::string(url).c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  std::optional<std::string> found;
  // A failed lookup leaves the list null and so counts as a direct connection.
  if (proxies != nullptr && proxies[0] != nullptr && std::string_view(proxies[0]) != "direct://") {
    found = proxies[0];
  }
  g_strfreev(proxies);
  return found;
}

}  // namespace velmar_desktop::platform
