#pragma once

#include <set>

#include "search/engine.h"
#include "search/profile.h"

namespace velmar_desktop::search::indexer {

/// Brings the index, the profiles and the overview up to date for files and folders below the
/// engine's root that have appeared, changed or gone.
void reindex_paths(SearchEngine& engine, profile::ProfileManager& profiles,
                   const std::set<fs::path>& paths, const std::stop_token& stop);

}  // namespace velmar_desktop::search::indexer
