#pragma once

/// Velmar's own folders outside the workspaces: the session's and the local services' secrets,
/// the file history, the logs and traces, the installation with its search model, and its two
/// desktop entries, files among the user's own. A workspace may hold one of them (the home folder
/// holds most), and the file tools then treat a path there as one outside the workspace: the model
/// must neither read a secret, nor change a backup, nor plant a program that the desktop starts.

#include <vector>

#include "base/files.h"

namespace velmar_desktop::workspace {

class OwnFolders {
 public:
  /// The folders as they are now, each by the place that its links lead to.
  static OwnFolders current();

  /// Whether `path`, canonical or as a write would reach it, lies in one of them.
  bool holds(const fs::path& path) const;
  /// Those of them that lie in `folder` (canonical).
  OwnFolders within(const fs::path& folder) const;
  bool empty() const { return folders_.empty(); }

 private:
  explicit OwnFolders(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

  std::vector<fs::path> folders_;
};

}  // namespace velmar_desktop::workspace
