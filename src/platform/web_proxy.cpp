#include "platform/web_proxy.h"

#include <string>

#include <gio/gio.h>

namespace velmar_desktop::platform {

bool goes_through_proxy(std::string_view url) {
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(),
                                            std::string(url).c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  const bool proxied =
      proxies != nullptr && proxies[0] != nullptr && std::string_view(proxies[0]) != "direct://";
  g_strfreev(proxies);
  return proxied;
}

}  // namespace velmar_desktop::platform
