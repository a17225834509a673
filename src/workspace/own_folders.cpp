#include "workspace/own_folders.h"

#include <algorithm>

#include "base/write_notes.h"
#include "logging/debug_log.h"
#include "platform/locations.h"
#include "workspace/paths.h"

namespace velmar_desktop::workspace {

OwnFolders OwnFolders::current() {
  auto given = platform::private_dirs();
  if (const auto user_dir = platform::user_dir()) given.push_back(*user_dir / "file_history");
  if (const auto notes = base::write_notes_dir()) given.push_back(*notes);
  given.push_back(logging::log_dir());
  // The installation's programs and resources, the search model among them.
  given.push_back(platform::program_dir());
  given.push_back(platform::resource_dir());
  // Its entries among the user's applications, which the desktop runs unconfined; only these two
  // files, as the folders around them are the user's.
  for (auto& entry : platform::desktop_entries()) given.push_back(std::move(entry));

  std::vector<fs::path> folders;
  for (const auto& folder : given) {
    if (folder.empty() || !folder.is_absolute()) continue;
    // A folder that is not there yet is named by the place where it would be made.
    auto real = tools::resolve_write_target(folder);
    folders.push_back(real ? *real : folder.lexically_normal());
  }
  return OwnFolders(std::move(folders));
}

OwnFolders OwnFolders::within(const fs::path& folder) const {
  std::vector<fs::path> inside;
  for (const auto& own : folders_) {
    if (base::is_within(own, folder)) inside.push_back(own);
  }
  return OwnFolders(std::move(inside));
}

bool OwnFolders::holds(const fs::path& path) const {
  return std::ranges::any_of(folders_,
                             [&](const fs::path& folder) { return base::is_within(path, folder); });
}

}  // namespace velmar_desktop::workspace
