#pragma once

/// The application's fixed configuration.

#include <string>
#include <string_view>

#include "platform/deployment.h"
#include "platform/locations.h"
#include "platform/shell.h"

namespace velmar_desktop::app {

inline constexpr const char* PRODUCT_NAME = "velmar";
inline constexpr const char* PACKAGE_NAME = "velmar-desktop";
inline constexpr const char* AUTHORS = "norva";
inline constexpr const char* DESCRIPTION = "A desktop AI agent for office documents";
inline constexpr const char* IDENTIFIER = platform::APP_ID;
/// The scheme of links that open the application.
inline constexpr const char* LINK_SCHEME = "velmar";
/// The scheme that the window's page is served from.
inline constexpr const char* PAGE_SCHEME = "velmar-app";

/// The default window icon, 32 by 32 pixels.
std::string_view icon_png();
/// Creates the folder for the page's storage, which holds the user's session, for the user alone.
platform::WindowOptions main_window_options(bool automation);
/// The policy of the window's page. `script_hashes` are sources in the policy's own form.
std::string content_security_policy(const platform::Deployment& deployment,
                                    const std::vector<std::string>& script_hashes);

}  // namespace velmar_desktop::app
