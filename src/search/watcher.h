#pragma once

#include <memory>

#include "base/tasks.h"
#include "search/engine.h"
#include "search/profile.h"

namespace velmar_desktop::search::indexer {

/// From its return until `tasks` stops, the index follows the workspace's files. A failure to
/// watch is logged, and leaves the engine usable.
void start_watcher(base::TaskGroup& tasks, const std::shared_ptr<SearchEngine>& engine,
                   const std::shared_ptr<profile::ProfileManager>& profiles);

}  // namespace velmar_desktop::search::indexer
