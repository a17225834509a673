#pragma once

#include "base/files.h"

namespace velmar_desktop::agent::runner {

/// A run's share in the scripts and the working memory of its workspace. All live runs there use
/// the same folders, so only the first to come and the last to go may clear them.
class ScratchShare {
 public:
  /// Removes the scripts that earlier runs have left.
  explicit ScratchShare(fs::path workspace);
  ScratchShare(const ScratchShare&) = delete;
  ~ScratchShare() { release(); }

  /// True when there was a working memory and this was its last user.
  bool release();

 private:
  fs::path workspace_;
  bool held_ = true;
};

}  // namespace velmar_desktop::agent::runner
