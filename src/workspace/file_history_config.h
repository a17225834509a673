#pragma once

#include <cstdint>

namespace velmar_desktop::tools::file_history {

/// The user's settings for the backups that precede every change of a file.
struct FileHistoryConfig {
  bool enabled = true;
  std::uint64_t max_versions = 10;
  std::uint64_t max_storage_mb = 500;
  /// How long the version that a file had before a conversation first changed it is kept,
  /// whatever the other two limits say.
  std::uint64_t protected_days = 30;
};

}  // namespace velmar_desktop::tools::file_history
