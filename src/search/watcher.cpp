/*
 * Keeps the search index in step with the workspace by passing changed paths between two tasks.
 * The watching task adds paths to a shared set, and the re-indexing task takes the whole set once
 * it has settled and works through it as one batch. Folder watching is set up before either task
 * starts, so a failure there leaves nothing running.
 */
#include "search/watcher.h"

#include <condition_variable>

#include "base/log.h"
#include "platform/folder_watcher.h"
#include "search/reindex.h"
#include "workspace/walk.h"

namespace velmar_desktop::search::indexer {
namespace {

constexpr base::Logger LOG("velmar_desktop::search::indexer");

constexpr std::chrono::milliseconds DEBOUNCE(500);
/// More paths than this are a burst, which gets time to settle.
constexpr std::size_t MAX_CALM_PATHS = 10;
constexpr std::chrono::seconds SETTLE(2);
/// Further changes during one batch wait for the next scan.
constexpr std::size_t MAX_PATHS_DURING_BATCH = 256;

/// Carries paths from the watching thread to the indexing one; repeats count once.
class Changes {
 public:
  void add(fs::path path) {
    const std::lock_guard lock(mutex_);
    // Applies only while a batch is worked on. At the limit even a path already in the set returns
    // here, without a wake-up.
    if (batch_runs_ && paths_.size() >= MAX_PATHS_DURING_BATCH) return;
    paths_.insert(std::move(path));
    added_.notify_one();
  }

  /// Waits for changes, and for them to settle. Empty when `stop` fired.
  std::set<fs::path> next_batch(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    // Gives up the lock while sleeping, so that `add` can go on filling the set.
    const auto sleep = [&](base::Duration duration) {
      lock.unlock();
      base::sleep_for(duration, stop);
      lock.lock();
    };
    // Asking for the next batch is what ends the previous one, and lifts the limit in `add`.
    batch_runs_ = false;
    added_.wait(lock, stop, [&] { return !paths_.empty(); });
    sleep(DEBOUNCE);
    // Counted after the debounce: 10 paths go out after 500 ms, 11 after 2.5 s.
    if (paths_.size() > MAX_CALM_PATHS) sleep(SETTLE);
    if (stop.stop_requested()) return {};
    batch_runs_ = true;
    return std::exchange(paths_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any added_;
  std::set<fs::path> paths_;
  bool batch_runs_ = false;
};

}  // namespace

void start_watcher(base::TaskGroup& tasks, const std::shared_ptr<SearchEngine>& engine,
                   const std::shared_ptr<profile::ProfileManager>& profiles) {
  auto watcher = platform::FolderWatcher::create(tools::files::is_hidden_or_generated);
  if (!watcher) return LOG.error("Failed to create file watcher: {}", watcher.error());
  if (const auto watching = watcher->watch(engine->root); !watching) {
    return LOG.error("Failed to start watching: {}", watching.error());
  }
  LOG.info("Semantic search: file watcher started for {}", base::path_text(engine->root));

  // Shared, since both tasks go on using it after this function returns.
  const auto changes = std::make_shared<Changes>();
  tasks.spawn("watcher", [changes, watcher = std::move(*watcher)](std::stop_token stop) mutable {
    watcher.run([&](fs::path path) { changes->add(std::move(path)); }, stop);
    LOG.info("Semantic search: file watcher stopped");
  });
  tasks.spawn("re-index", [changes, engine, profiles](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const auto paths = changes->next_batch(stop);
      // An exception costs this batch alone: the loop goes on, but the paths already taken are not
      // queued again.
      const auto ended =
          base::catch_exceptions([&] { reindex_paths(*engine, *profiles, paths, stop); });
      if (!ended) LOG.error("Watcher: batch failed: {}", ended.error());
    }
  });
}

}  // namespace velmar_desktop::search::indexer
