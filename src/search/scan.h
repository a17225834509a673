#pragma once

#include "platform/app_handle.h"
#include "search/engine.h"
#include "search/profile.h"

namespace velmar_desktop::search::indexer {

/// Brings the index, the profiles and the overview into line with the files on disk, and tells the
/// window how far it is. `profiles` has been loaded. Yields the number of files in the index.
/// Wherever it is stopped or killed, the next scan does the rest.
std::uint64_t full_scan_shared(platform::AppHandle& app, const std::string& workspace,
                               SearchEngine& engine, profile::ProfileManager& profiles,
                               const std::stop_token& stop);

}  // namespace velmar_desktop::search::indexer
