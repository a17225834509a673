/*
 * Prepares what the window and its page are opened with. main_window_options gathers the options,
 * and goes on without a storage folder when none can be made. The page's policy is built
 * separately: AssetTable::open asks for it with the script hashes of its index. Both draw on the
 * same deployment, whose addresses go to the window as JSON and into the policy as origins.
 */
#include "app/config.h"

#include <algorithm>

#include "base/json.h"
#include "base/log.h"
#include "base/regex.h"
#include "base/text.h"
#include "embedded/icons/32x32.png.h"
#include "platform/locations.h"

namespace velmar_desktop::app {
namespace {

constexpr base::Logger LOG("velmar_desktop");

// A path is returned only once the folder exists and keep_private_dir has accepted it; a failure
// on the way becomes the error.
Result<fs::path> create_storage_dir() {
  const auto data_home = platform::data_home();
  if (!data_home) return std::unexpected("Could not determine home directory");
  auto folder = *data_home / IDENTIFIER;
  TRY(base::create_dirs(folder, 0700));
  TRY(platform::keep_private_dir(folder));
  return folder;
}

std::string deployment_json(const platform::Deployment& deployment) {
  // The window gets these five fields and no others; the key for updates, for one, stays out.
  return base::dump(Json{{"backendUrl", deployment.backend_url},
                         {"hostedUrl", deployment.hosted_url},
                         {"hostedAnonKey", deployment.hosted_anon_key},
                         {"analyticsUrl", deployment.analytics_url},
                         {"analyticsKey", deployment.analytics_key}});
}

/// The distinct origins of `urls`, each behind a blank.
std::string origins_of(std::initializer_list<std::string_view> urls) {
  static const base::Regex ORIGIN(R"(^https?://[\w.:\[\]-]+)");
  std::string sources;
  for (const auto url : urls) {
    const auto origin = ORIGIN.find(url);
    if (!origin || std::ranges::count(base::split(sources, " "), origin->text()) > 0) continue;
    sources += fmt::format(" {}", origin->text());
  }
  return sources;
}

}  // namespace

std::string_view icon_png() {
  return embedded::icons_32x32_png;
}

platform::WindowOptions main_window_options(bool automation) {
  const auto storage = create_storage_dir();
  if (!storage) LOG.warn("Failed to create the window's storage: {}", storage.error());
  return {.title = PRODUCT_NAME,
          .size = {1200, 800},
          .minimum_size = {400, 300},
          .icon_png = icon_png(),
          .scheme = PAGE_SCHEME,
          .deployment_json = deployment_json(platform::deployment()),
          .data_dir = storage ? std::optional(*storage) : std::nullopt,
          .automation = automation};
}

// The results of origins_of bring their own leading blank, so their placeholders follow the
// previous source directly, and an empty result leaves the directive valid. An inline script runs
// only if its hash is among `script_hashes`, whereas inline styles are allowed.
std::string content_security_policy(const platform::Deployment& deployment,
                                    const std::vector<std::string>& script_hashes) {
  // Stored attachments come from the account service, whose address need not be https elsewhere.
  return fmt::format(
      "default-src 'self'; img-src 'self' https: data: blob:{}; script-src 'self' {}; "
      "style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'self'{}; "
      "worker-src 'self' blob:",
      origins_of({deployment.hosted_url}), base::join(script_hashes, " "),
      origins_of({deployment.hosted_url, deployment.backend_url, deployment.analytics_url}));
}

}  // namespace velmar_desktop::app
