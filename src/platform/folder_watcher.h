#pragma once

#include <functional>
#include <map>
#include <stop_token>

#include "base/files.h"
#include "base/result.h"

struct inotify_event;

namespace velmar_desktop::platform {

/// Reports what is created, written, renamed or deleted in a tree of folders. A folder that comes
/// or goes is reported by its own path alone, and is watched by the time it is reported.
class FolderWatcher {
 public:
  /// Whether a name is neither reported nor entered.
  using Filter = std::function<bool(std::string_view)>;
  using Handler = std::function<void(fs::path)>;

  static Result<FolderWatcher> create(Filter is_skipped);

  /// Links are not followed. Folders below `root` that cannot be watched are left out.
  Result<> watch(const fs::path& root);
  /// Calls `changed` on this thread until `stop` fires.
  void run(const Handler& changed, const std::stop_token& stop);

 private:
  FolderWatcher(base::File events, base::File wake_up, Filter is_skipped)
      : events_(std::move(events)),
        wake_up_(std::move(wake_up)),
        is_skipped_(std::move(is_skipped)) {}
  Result<> add_tree(const fs::path& folder);
  void remove_tree(const fs::path& folder);
  void handle(const inotify_event& event, const Handler& changed);

  base::File events_;
  base::File wake_up_;
  Filter is_skipped_;
  fs::path root_;
  /// By watch descriptor.
  std::map<int, fs::path> folders_;
  bool warned_of_limit_ = false;
};

}  // namespace velmar_desktop::platform
