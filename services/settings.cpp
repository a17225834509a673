/*
 * Builds the services' settings from environment variables and makes their data folder private.
 * Each value is trimmed, so a blank variable counts as unset. Reading fails only when no home for
 * the data can be found.
 */
#include "services/settings.h"

#include <cstdlib>

#include "base/log.h"
#include "base/text.h"

namespace velmar_services {
namespace {

constexpr base::Logger LOG("velmar_services");
constexpr mode_t PRIVATE = 0700;

std::string setting(const char* variable) {
  const char* value = std::getenv(variable);
  return std::string(base::trim(value != nullptr ? value : ""));
}

std::string address(const char* variable) {
  return std::string(base::trim_any(setting(variable), "/"));
}

Result<fs::path> data_home() {
  // A relative path is passed over like an unset one, because the folder would then depend on the
  // directory the process was started in.
  if (fs::path chosen = setting("XDG_DATA_HOME"); chosen.is_absolute()) return chosen;
  const auto home = base::home_dir();
  if (!home) return fail("Neither XDG_DATA_HOME nor HOME is set");
  return *home / ".local/share";
}

}  // namespace

Result<Settings> Settings::from_environment() {
  const auto home = TRY(data_home());
  // The final slash must go before the suffix is looked for: "host/v1/" becomes "host/v1" here and
  // "host" below.
  const auto model_url = address("VELMAR_MODEL_URL");
  return Settings{
      .data_dir = home / "velmar-services",
      .model_url = std::string(base::strip_suffix(model_url, "/v1").value_or(model_url)),
      .model_key = setting("VELMAR_MODEL_KEY"),
      .model = setting("VELMAR_MODEL"),
      .light_model = setting("VELMAR_MODEL_LIGHT"),
      .heavy_model = setting("VELMAR_MODEL_HEAVY"),
      .search_url = address("VELMAR_SEARCH_URL"),
  };
}

Result<> keep_data_private(const fs::path& folder) {
  TRY(base::create_dirs(folder, PRIVATE));
  const auto changes = TRY(base::keep_private(folder));
  if (!changes.empty())
    LOG.warn("{} was open to others: {}", base::path_text(folder), base::join(changes, ", "));
  return {};
}

}  // namespace velmar_services
