#pragma once

/// The local services prove that they are the user's own with a certificate that they make in
/// their private folder. At an https address on a loopback host, that certificate alone is
/// trusted: another account on the machine can listen on the port, but cannot read the folder.

#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"

namespace velmar_desktop::platform {

/// What the window and the core say when the listener at the services' address cannot prove that
/// it is them.
inline constexpr std::string_view FOREIGN_SERVICES_TITLE = "Another program holds Velmar's port";
std::string foreign_services_message(std::string_view url);
/// Without their certificate, nothing is sent to that address.
inline constexpr const char* SERVICES_NOT_STARTED =
    "Velmar's services have not started yet, so nothing was sent to their address";

/// Whether `url` goes to the local services: https on 127.0.0.1, ::1 or localhost.
bool is_local_services(std::string_view url);
/// The loopback host of such an address, as the web engine names it.
std::optional<std::string> local_services_host(std::string_view url);

/// The certificate in the services' folder, read anew each time: they make a new one when theirs
/// is missing or damaged. None before they first started.
std::optional<fs::path> services_certificate_file();
std::optional<std::string> read_services_certificate();

}  // namespace velmar_desktop::platform
