#include "runner/scratch.h"

#include <set>

#include "base/guarded.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::runner {
namespace {

/// The workspace of each live run.
base::Guarded<std::multiset<fs::path>> live_runs;

}  // namespace

ScratchShare::ScratchShare(fs::path workspace) : workspace_(std::move(workspace)) {
  const auto live = live_runs.lock();
  if (!live->contains(workspace_)) {
    workspace::remove_state_dir(workspace_, workspace::scripts_dir(workspace_));
  }
  live->insert(workspace_);
}

bool ScratchShare::release() {
  if (!std::exchange(held_, false)) return false;
  const auto live = live_runs.lock();
  live->erase(live->find(workspace_));
  const auto folder = workspace::working_memory_dir(workspace_);
  if (live->contains(workspace_) || !base::path_exists(folder)) return false;
  workspace::remove_state_dir(workspace_, folder);
  return true;
}

}  // namespace velmar_desktop::agent::runner
