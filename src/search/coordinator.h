#pragma once

#include <map>
#include <mutex>
#include <set>

#include "base/clock.h"
#include "base/files.h"

namespace velmar_desktop::search::coordinator {

/// Lets the watcher tell the agent's own writes from changes made outside. Any thread may call.
class ReindexCoordinator {
 public:
  /// Call it before the change, with a path whose folders are no links. It counts for 2 seconds.
  void mark_own_write(const fs::path& path);
  /// False for a path that is marked, or is being re-indexed.
  bool should_process_external(const fs::path& path);
  void begin_reindex(const fs::path& path);
  void end_reindex(const fs::path& path);

 private:
  std::mutex mutex_;
  std::map<fs::path, base::Instant> recent_writes_;
  std::set<fs::path> in_progress_;
};

}  // namespace velmar_desktop::search::coordinator
