#pragma once

/// Finds, fetches and installs signed updates. scripts/pack makes the package and the manifest.

#include <optional>
#include <stop_token>
#include <string>

#include "platform/app_handle.h"
#include "platform/deployment.h"

namespace velmar_desktop::app {

struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

/// None when the manifest offers nothing newer than the deployment's version.
Result<std::optional<Update>> check_for_update(const platform::Deployment& deployment,
                                               std::stop_token stop);

/// Fetches the package, and reports the progress as "updater:download" events.
Result<std::string> download_update(const Update& update, platform::AppHandle& app,
                                    std::stop_token stop);

/// The file that scripts/pack makes for a version, which its signature's trusted comment names.
std::string package_file_name(std::string_view version);

/// Checks the package's signature before anything is unpacked, and that what was signed is the
/// offered version for this platform and newer than `running`; then exchanges `installation` for
/// it in one step. After a failure the installation is as it was. Search models that were fetched
/// into the installation stay, unless the package brings its own.
Result<> install_update(const Update& update, std::string package, std::string_view public_key,
                        std::string_view running, const fs::path& installation,
                        std::stop_token stop);

}  // namespace velmar_desktop::app
