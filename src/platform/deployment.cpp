/*
 * Settles the installation's addresses and keys once, from built-in values that environment
 * variables may replace, and hands out one shared, unchanging copy.
 */
#include "platform/deployment.h"

#include <cstdlib>

#include "base/text.h"

namespace velmar_desktop::platform {
namespace {

// A variable that is set but empty counts as unset, so it cannot blank out a built-in value.
std::string setting(const char* variable, const char* built_in) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : built_in;
}

// Final slashes go before the suffix is compared, so "host/api/chat/" and "host" both give "host",
// and chat_url() does not add the path twice.
std::string base_address(std::string_view url) {
  url = base::trim_any(url, "/");
  return std::string(base::strip_suffix(url, "/api/chat").value_or(url));
}

}  // namespace

const Deployment& deployment() {
  static const Deployment settings{
      .version = VERSION,
      .backend_url = base_address(setting("VELMAR_BACKEND_URL", BACKEND_URL)),
      .hosted_url = base_address(setting("VELMAR_HOSTED_URL", HOSTED_URL)),
      .hosted_anon_key = setting("VELMAR_HOSTED_ANON_KEY", HOSTED_ANON_KEY),
      .analytics_url = base_address(setting("VELMAR_ANALYTICS_URL", ANALYTICS_URL)),
      .analytics_key = setting("VELMAR_ANALYTICS_KEY", ANALYTICS_KEY),
      .update_url = setting("VELMAR_UPDATE_URL", UPDATE_URL),
      .update_public_key = setting("VELMAR_UPDATE_PUBLIC_KEY", UPDATE_PUBLIC_KEY),
  };
  return settings;
}

}  // namespace velmar_desktop::platform
