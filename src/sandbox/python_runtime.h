#pragma once

/// Where the application's Python and its packages are. Nothing is cached, created or refused.

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "platform/locations.h"

namespace velmar_desktop::tools::python {

/// The nearest `resources` folder at or above `from` that holds the runtime folder `python`.
std::optional<fs::path> resolve_resource_dir(const fs::path& from = platform::program_dir());

/// The runtime's interpreter. Without one it logs an error and gives the bare command "python3".
std::string resolve_python_binary(
    const std::optional<fs::path>& resources = resolve_resource_dir());

/// The folder of the packages that were installed for this user, whether or not it exists.
std::string resolve_site_packages();

/// The folder of the packages that come with the runtime.
std::optional<std::string> resolve_bundled_site_packages(
    const std::optional<fs::path>& resources = resolve_resource_dir());

/// The `PYTHONPATH` of a child: the runtime's packages, then the user's.
std::string package_search_path();

/// `python` on `script`, which comes from the program as an argument (`-c`), isolated from the
/// environment's Python settings, the current folder and the user's site folder; standard input is
/// left for what the script reads. Scripts that need packages add the folders of
/// `package_search_path()`, which they find in VELMAR_PYTHON_PACKAGES, behind the system's.
base::Command isolated_script(const std::string& python, std::string_view script,
                              std::vector<std::string> args);

/// Removes the user's copies of native packages that the runtime has itself. Only the first call
/// of a process does anything.
void cleanup_stale_user_packages(const std::optional<fs::path>& resources = resolve_resource_dir());

}  // namespace velmar_desktop::tools::python
