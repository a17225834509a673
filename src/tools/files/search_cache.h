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
  std::string entry_stem(const fs::path& file) const;

  /// None when it cannot be made, or leads out of the workspace.
  std::optional<fs::path> folder_;
};

}  // namespace velmar_desktop::tools::file_search
