/*
 * Opens one search engine per workspace on demand and brings its index up to date in the
 * background. The first request stores the engine and its profiles in the shared record, then
 * spawns a task that scans the workspace and afterwards starts the watcher. Progress and failures
 * go to the window as status events. Opening depends on the model folder, which has to be located
 * beforehand.
 */
#include "base/log.h"
#include "platform/locations.h"
#include "platform/search_index_status.h"
#include "search/scan.h"
#include "search/watcher.h"
#include "state/app_state.h"

namespace velmar_desktop::state {
namespace {

using search::indexer::SearchEngine;
using search::profile::ProfileManager;
using Status = SearchIndexStatus;

constexpr base::Logger LOG("velmar_desktop::state");
// Finding the model is a step of start-up, and speaks with start-up's target.
constexpr base::Logger SETUP_LOG("velmar_desktop");

void scan_and_watch(platform::AppHandle& app, const std::string& workspace,
                    const std::shared_ptr<SearchEngine>& engine,
                    const std::shared_ptr<ProfileManager>& profiles, const std::stop_token& stop) {
  Status{workspace, Status::Indexing{0, 0}}.emit(app);
  std::uint64_t count = 0;
  const auto scanned = base::catch_exceptions([&] {
    // Profiles that fail to load are only logged, and the scan runs all the same.
    if (const auto loaded = profiles->load_from_disk(); !loaded) {
      LOG.debug("Profile load: {}", loaded.error());
    }
    count = search::indexer::full_scan_shared(app, workspace, *engine, *profiles, stop);
  });
  if (!scanned) LOG.error("Semantic search: scan task failed: {}", scanned.error());
  // A stopped scan neither starts a watcher nor reports the index as ready.
  if (stop.stop_requested()) return;
  search::indexer::start_watcher(app.tasks(), engine, profiles);
  Status{workspace, Status::Ready{count}}.emit(app);
}

}  // namespace

void locate_model(const SharedState& state) {
  const auto folder = platform::resource_dir() / "models" / search::embedder::MODEL_NAME;
  // Looks for the weights file itself, so a folder without it counts as no model.
  if (!base::path_exists(folder / "model.safetensors")) {
    return SETUP_LOG.warn("Semantic search model not found at {}", base::path_text(folder));
  }
  SETUP_LOG.info("Semantic search model found at {}", base::path_text(folder));
  // The lock lasts for this one statement.
  state->lock()->model_dir = folder;
}

std::shared_ptr<SearchEngine> AppState::get_or_create_search_engine(const std::string& workspace,
                                                                    platform::AppHandle& app) {
  if (workspace.empty()) return nullptr;
  // Checked before the model, so an engine that is already open is returned whatever `model_dir`
  // holds.
  if (const auto known = search_engines.find(workspace); known != search_engines.end()) {
    return known->second;
  }
  if (!model_dir) {
    LOG.warn("Semantic search: model_dir not configured");
    Status{workspace, Status::Error{"Search model not available"}}.emit(app);
    return nullptr;
  }
  const auto opened = SearchEngine::open(workspace, *model_dir);
  // Nothing is stored on a failure, so the next call for this workspace tries to open it again.
  if (!opened) {
    Status{workspace, Status::Error{opened.error()}}.emit(app);
    LOG.error("Semantic search: failed to create engine for {}: {}", workspace, opened.error());
    return nullptr;
  }

  // Stored before the scan is spawned: a later call finds this engine and starts no second scan.
  const auto engine = search_engines[workspace] = *opened;
  const auto profiles = profile_managers[workspace] =
      std::make_shared<ProfileManager>(engine->root);
  // The task shares ownership of the engine and profiles, but holds `app` by reference, so `app`
  // must outlive it. The caller gets the engine without waiting for the scan.
  app.tasks().spawn("scan", [&app, workspace, engine, profiles](std::stop_token stop) {
    scan_and_watch(app, workspace, engine, profiles, stop);
  });
  return *opened;
}

}  // namespace velmar_desktop::state
