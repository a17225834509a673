/*
 * Works out where the program, its resources and the user's folders lie, and keeps the private
 * ones closed to other accounts. Paths under the home or the base folders are optional, and a
 * missing base passes through as an empty result. The checks work in two ways: open_user_dir()
 * hands out a handle only after check_own_folder() has accepted it, while keep_private_dirs()
 * repairs what it can and logs the rest.
 */
#include "platform/locations.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/text.h"

namespace velmar_desktop::platform {
namespace {

constexpr base::Logger LOG("velmar_desktop::platform");

std::optional<fs::path> below_home(const char* folder) {
  const auto home = base::home_dir();
  if (!home) return std::nullopt;
  return *home / folder;
}

}  // namespace

fs::path program_dir() {
  // Asked once: after an update the link names a file that is gone.
  static const auto folder = base::canonical_path("/proc/self/exe").value_or("").parent_path();
  return folder;
}

// With the program at `/opt/velmar/bin/velmar`, program_dir() is `/opt/velmar/bin` and this is
// `/opt/velmar/resources`.
fs::path resource_dir() {
  return program_dir().parent_path() / "resources";
}

std::optional<fs::path> user_dir() {
  return below_home(".velmar");
}

Result<> check_own_folder(const base::File& folder, const fs::path& path) {
  // The owner and mode are read from the open handle, and changed through it below, so they
  // concern the same folder even if another one takes its place at `path`.
  struct stat info{};
  if (::fstat(folder.descriptor(), &info) != 0) return std::unexpected(base::os_error(errno));
  if (info.st_uid != ::geteuid()) {
    static std::atomic<bool> said = false;
    // exchange() returns the earlier value, so one thread alone logs this, once per process; each
    // later call still fails.
    if (!said.exchange(true))
      LOG.warn("{} belongs to another account: Velmar neither reads nor keeps anything there",
               base::path_text(path));
    return fail("{} belongs to another account", base::path_text(path));
  }
  constexpr mode_t OTHERS_WRITE = S_IWGRP | S_IWOTH;
  if ((info.st_mode & OTHERS_WRITE) == 0) return {};
  // The mask 07777 drops the file type that `st_mode` also holds. A folder with mode 0775 becomes
  // 0755: only the write bits of group and others go.
  if (::fchmod(folder.descriptor(), info.st_mode & 07777 & ~OTHERS_WRITE) != 0)
    return fail("{} is open to other accounts, and cannot be closed: {}", base::path_text(path),
                base::os_error(errno));
  LOG.warn("{} was open to other accounts' writes: closed to them", base::path_text(path));
  return {};
}

Result<std::optional<base::File>> open_user_dir() {
  const auto path = user_dir();
  if (!path) return fail("Cannot determine home directory");
  auto folder = base::File::open(*path, O_RDONLY | O_DIRECTORY);
  // A folder that does not exist is a success without a handle, so callers can tell it from one
  // that failed to open.
  if (!folder && folder.error().kind == base::FileError::Kind::NotFound) return std::nullopt;
  if (!folder) return fail("{}: {}", base::path_text(*path), folder.error().message);
  TRY(check_own_folder(*folder, *path));
  return std::move(*folder);
}

std::optional<fs::path> data_home() {
  return base::user_base_dir("XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> config_home() {
  return base::user_base_dir("XDG_CONFIG_HOME", ".config");
}

namespace {

std::string desktop_entry_name() {
  return fmt::format("{}.desktop", APP_ID);
}

}  // namespace

std::optional<fs::path> applications_entry() {
  const auto data = data_home();
  if (!data) return std::nullopt;
  return *data / "applications" / desktop_entry_name();
}

std::optional<fs::path> autostart_entry() {
  const auto config = config_home();
  if (!config) return std::nullopt;
  return *config / "autostart" / desktop_entry_name();
}

std::vector<fs::path> desktop_entries() {
  std::vector<fs::path> entries;
  // The elements of an initializer list are const, so `entry` is a copy, and the move below
  // empties only that copy.
  for (auto entry : {applications_entry(), autostart_entry()}) {
    if (entry) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<fs::path> private_dirs() {
  const auto data = data_home();
  if (!data) return {};
  // The second is the local services' own choice (services/settings.cpp), which cannot ask us.
  return {*data / APP_ID, *data / "velmar-services"};
}

Result<> keep_private_dir(const fs::path& folder) {
  const auto changes = TRY(with_context(
      base::keep_private(folder), fmt::format("Cannot keep {} private", base::path_text(folder))));
  if (!changes.empty())
    LOG.warn("{} was open to others: {}", base::path_text(folder), base::join(changes, ", "));
  return {};
}

void keep_private_dirs() {
  auto folders = private_dirs();
  // Commands may see it, but it holds the user's memory and history: no other account may.
  if (const auto user = user_dir()) folders.push_back(*user);
  for (const auto& folder : folders) {
    // A failure is logged and the loop goes on, so one folder that cannot be repaired does not
    // keep the others from it.
    if (const auto kept = keep_private_dir(folder); !kept) LOG.warn("{}", kept.error());
  }
}

}  // namespace velmar_desktop::platform
