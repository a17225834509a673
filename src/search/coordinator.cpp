/*
 * Holds recent writes with their times and the paths being re-indexed under one mutex, and calls a
 * change external only when its path is in neither.
 */
#include "search/coordinator.h"

namespace velmar_desktop::search::coordinator {
namespace {

constexpr std::chrono::seconds TTL(2);

}  // namespace

void ReindexCoordinator::mark_own_write(const fs::path& path) {
  const std::lock_guard lock(mutex_);
  recent_writes_.insert_or_assign(path.lexically_normal(), base::now());
}

bool ReindexCoordinator::should_process_external(const fs::path& path) {
  const std::lock_guard lock(mutex_);
  const auto now = base::now();
  // Each query drops all expired marks, so old writes do not pile up; one exactly 2 seconds old is
  // already gone.
  std::erase_if(recent_writes_, [&](const auto& mark) { return now - mark.second >= TTL; });
  return !recent_writes_.contains(path) && !in_progress_.contains(path);
}

void ReindexCoordinator::begin_reindex(const fs::path& path) {
  const std::lock_guard lock(mutex_);
  in_progress_.insert(path);
}

void ReindexCoordinator::end_reindex(const fs::path& path) {
  const std::lock_guard lock(mutex_);
  in_progress_.erase(path);
}

}  // namespace velmar_desktop::search::coordinator
