#pragma once

#include <functional>

#include "base/files.h"

namespace velmar_desktop::tools {
class WorkspaceRoot;
}

namespace velmar_desktop::tools::files {

struct WalkEntry {
  std::string_view name() const {
    return std::string_view(path.native()).substr(path.native().rfind('/') + 1);
  }

  fs::path path;
  /// Of a link itself.
  base::FileInfo info;
  /// 1 for what the walked folder holds itself.
  std::size_t level;
};

enum class WalkStep { Enter, Pass, Stop };

struct WalkOptions {
  std::size_t max_level = SIZE_MAX;
  /// By the bytes of the names, in place of the order in which the system lists them.
  bool sorted = false;
  /// When set, every folder is opened beneath it, and a name is described on the handle of the
  /// folder that lists it: a folder swapped for a link that leads out is not entered, and
  /// nothing outside is listed. `folder` is then below it.
  const WorkspaceRoot* root = nullptr;
};

/// Visits what lies below `folder`, depth first; what cannot be read is passed over, and so is
/// what lies in one of Velmar's own folders (`OwnFolders`). A link is followed only when the
/// visitor asks to enter it, and what lies below it is then named by the place where it leads.
void walk(const fs::path& folder, const WalkOptions& options,
          const std::function<WalkStep(const WalkEntry&)>& visit);

/// Enters folders, and no links.
inline WalkStep enter_if_folder(const WalkEntry& entry) {
  return entry.info.is_dir() ? WalkStep::Enter : WalkStep::Pass;
}

/// A name that searches keep out of: a hidden one, or that of build output or dependencies.
bool is_hidden_or_generated(std::string_view name);

}  // namespace velmar_desktop::tools::files
