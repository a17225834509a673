#pragma once

/// Folders of the core's own in the session's private folder, where a command's changes and the
/// files taken from it wait until the core is done with them. A core that is killed cannot remove
/// them, so each is held for as long as it exists, and the next start removes those that nobody
/// holds any more.

#include <cstddef>
#include <stop_token>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/result.h"

namespace velmar_desktop::sandbox {

/// The kinds of folder, each under a parent of its own in the session's private folder.
constexpr std::string_view LAYERS = "layers";
constexpr std::string_view STAGED = "staged";
/// The temporary folders of the programs that the core starts unconfined.
constexpr std::string_view TEMPORARY = "tmp";

/// `<private folder>/<kind>`, where `kind` is one of the above; none without a data folder.
std::optional<fs::path> private_parent(std::string_view kind);

/// A fresh 0700 folder under `private_parent(kind)`, held by an exclusive flock(2) on its own
/// descriptor where the file system keeps locks, and removed with all it holds when this ends, by
/// descriptor, so that no link swapped in meanwhile leads the removal out of it. Safe against
/// another core that removes leftovers at the same time.
class PrivateFolder {
 public:
  static Result<PrivateFolder> create(std::string_view kind);

  PrivateFolder(PrivateFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), hold_(std::move(other.hold_)) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder();

  const fs::path& path() const { return path_; }

 private:
  PrivateFolder(fs::path path, base::File hold) : path_(std::move(path)), hold_(std::move(hold)) {}

  fs::path path_;
  base::File hold_;
};

/// Removes every folder of each kind that no process holds: what cores that were killed, crashed
/// or lost power left behind; and the folders that earlier versions kept such copies in, unheld,
/// once they have been left unchanged for an hour. Returns how many went; stops between folders
/// when `stop` fires.
std::size_t remove_leftovers(std::stop_token stop = {});

}  // namespace velmar_desktop::sandbox
