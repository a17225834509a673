#pragma once

#include "base/files.h"

namespace velmar_desktop::tools::file_search {

/// The texts that were extracted from a workspace's files, in `.velmar/search_cache/`. A text
/// holds while its file keeps its time of modification. Every failure is only a miss.
class SearchCache {
 public:
  explicit SearchCache(const fs::path& workspace);

  std::optional<std::string> find(const fs::path& file, base::WallTime modified) const;
  /// `modified` is from before the extraction, so that a change during it is not missed.
  void store(const fs::path& file, base::WallTime modified, std::string_view text) const;

 private:
  /// Tries first to take the entry with one read of `expected_bytes`, where that is not 0. An entry
  /// of more than `limit` bytes is none: a command may have left a huge file there.
  std::string read_entry(const std::string& name, std::size_t limit,
                         std::size_t expected_bytes = 0) const;
  bool has_entry(const std::string& name) const;
  bool write_entry(const std::string& name, std::string_view bytes,
                   const std::string& unless_present) const;

  /// None when it cannot be made, or leads out of the workspace.
  std::optional<fs::path> folder_;
  /// The same folder, opened once, so that entries are found by name alone.
  base::File entries_;
};

}  // namespace velmar_desktop::tools::file_search
