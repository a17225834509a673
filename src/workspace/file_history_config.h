#pragma once

#include <cstdint>

namespace velmar_desktop::tools::file_history {

/// The user's settings for the backups that precede every change of a file.
struct FileHistoryConfig {
  bool enabled = true;
  std::uint64_t max_versions = 10;
  std::uint64_t max_storage_mb = 500;
};

}  // namespace velmar_desktop::tools::file_history
