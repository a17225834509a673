#pragma once

#include <optional>
#include <vector>

#include "base/files.h"

namespace velmar_desktop::platform {

/// The application's name among the user's folders.
inline constexpr const char* APP_ID = "com.norva.velmar";

/// The start of the names of the folders beside the installation where an update is unpacked.
inline constexpr const char* UPDATE_STAGING_PREFIX = ".velmar-update-";

/// The folder of the running program: `bin/` of the build or of the installation.
fs::path program_dir();
/// `resources/` beside `bin/`.
fs::path resource_dir();
/// `~/.velmar`; none without a home folder.
std::optional<fs::path> user_dir();
/// Checks that the open folder `folder`, found at `path`, is the user's own, and closes it to
/// others' writes where it was open to them (with a warning). One of another account's fails,
/// saying "… belongs to another account", and the log says so once: it would read what the core
/// keeps there, and write what the core reads back.
Result<> check_own_folder(const base::File& folder, const fs::path& path);
/// `user_dir()` held open and checked so, or none where it does not exist. A link at its name is
/// followed, as the user may have moved it; what is below it is opened beneath this handle.
Result<std::optional<base::File>> open_user_dir();
/// The user's base folders for applications' data and for their settings.
std::optional<fs::path> data_home();
std::optional<fs::path> config_home();
/// Velmar's entry among the user's applications and its entry that starts it at login. The
/// desktop runs what they name, unconfined, so no tool or command of the agent may change them.
std::optional<fs::path> applications_entry();
std::optional<fs::path> autostart_entry();
std::vector<fs::path> desktop_entries();
/// The 0700 folders under `data_home()` that hold the session, the web view's storage and the local
/// services' data. No command of the agent may see them, wherever its workspace lies.
std::vector<fs::path> private_dirs();
/// Sets a folder of secrets back to mode 0700 and to the user as its owner, with a warning when
/// it had strayed from them. Fails when it cannot.
Result<> keep_private_dir(const fs::path& folder);
/// Sets those of them that exist, and `user_dir()`, back to mode 0700 and to the user as their
/// owner, with a warning for each change and each failure. Called at each start and before a secret
/// is read or written.
void keep_private_dirs();

}  // namespace velmar_desktop::platform
