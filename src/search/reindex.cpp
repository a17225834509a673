/*
 * Brings stored search data into line with a set of touched paths. For each path the walk lists
 * the regular files there now, `Batch::forget` drops stored keys in that scope which the list
 * lacks, and `Batch::update` indexes what remains, with a profile and chunks for profileable
 * documents. Failures on single files are logged and the loop goes on. `overview_is_stale` gathers
 * over the whole run, so the workspace overview is written at most once, at the end.
 */
#include "search/reindex.h"

#include "base/log.h"
#include "base/scope.h"
#include "documents/bridge/parse_document.h"
#include "workspace/walk.h"

namespace velmar_desktop::search::indexer {
namespace {

constexpr base::Logger LOG("velmar_desktop::search::indexer");

/// The regular files at or below `path`. A link, and all that lies behind one, is absent.
std::vector<IndexableFile> files_at(const fs::path& path, const fs::path& root,
                                    const std::stop_token& stop) {
  const auto info = base::link_info(path);
  // A link anywhere along the path makes the canonical form differ from `path`. The empty list
  // that results is the same as for a path that has gone, so `forget` then drops what was stored
  // under it.
  if (!info || base::canonical_path(path).value_or("") != path) return {};
  if (info->is_file()) return {IndexableFile(path, *info, root)};
  if (info->is_dir()) return collect_indexable_files(path, root, stop);
  return {};
}

Result<std::size_t> reindex_document_chunks(SearchEngine& engine, const IndexableFile& file,
                                            tools::doc_cache::DocCache& cache,
                                            const std::stop_token& stop) {
  // The old chunks go before parsing, so a document that no longer parses isn't found by its
  // earlier text.
  engine.store.lock()->remove_chunks({&file.key, 1});
  const auto document = TRY(tools::docproc_bridge::parse_document(file.path, cache, stop));
  const auto records = prepare_chunk_records(*document, file);
  TRY(engine.index_chunks(records, {}, "[reindex_chunks] embed failed", stop));
  return records.size();
}

struct Batch {
  /// Removes what is stored at or below `scope`, except for `present`.
  void forget(const std::string& scope, const std::vector<IndexableFile>& present) {
    // A key may be known to the store, to the profiles or to both; the set merges them so that
    // each is removed once.
    std::set<std::string> gone;
    if (const auto stored = engine.store.lock()->keys_in(scope)) {
      gone.insert(stored->begin(), stored->end());
    }
    for (auto& key : profiles.keys_in(scope)) gone.insert(std::move(key));
    for (const auto& file : present) gone.erase(file.key);

    const std::vector keys(gone.begin(), gone.end());
    engine.store.lock()->remove_files(keys);
    engine.store.lock()->remove_chunks(keys);
    for (const auto& key : keys) {
      if (profile::is_profileable_extension(key)) {
        profiles.remove(key);
        overview_is_stale = true;
      }
      LOG.debug("Watcher: removed {}", key);
    }
  }

  void update(const IndexableFile& file) {
    if (!engine.coordinator.should_process_external(file.path)) {
      return LOG.debug("Watcher: skipping {} (agent-written)", base::path_text(file.path));
    }
    engine.coordinator.begin_reindex(file.path);
    // Runs on each way out, the early return on a stop included, so every `begin_reindex` gets its
    // `end_reindex`.
    const base::OnExit finish([&] { engine.coordinator.end_reindex(file.path); });
    const auto indexed = engine.index_file(file.path, stop);
    // Tested before the result, so that an interrupted call isn't logged as a failure.
    if (stop.stop_requested()) return;
    if (!indexed) {
      LOG.warn("Watcher re-index failed for {}: {}", base::path_text(file.path), indexed.error());
    }
    if (profile::is_profileable_extension(file.path)) update_document(file);
  }

  void update_document(const IndexableFile& file) {
    // Set before the work, so the overview is rewritten even when the profile fails.
    overview_is_stale = true;
    const auto cache = tools::doc_cache::new_doc_cache(engine.root);
    if (const auto profiled = profiles.profile_file(file, *cache, stop)) {
      LOG.debug("Watcher: re-profiled {}", file.key);
    } else {
      LOG.debug("Watcher: profile failed {}: {}", file.key, profiled.error());
    }
    if (const auto chunks = reindex_document_chunks(engine, file, *cache, stop)) {
      LOG.debug("Watcher: re-chunked {} ({} chunks)", file.key, *chunks);
    } else {
      LOG.debug("Watcher: chunk failed {}: {}", file.key, chunks.error());
    }
  }

  SearchEngine& engine;
  profile::ProfileManager& profiles;
  const std::stop_token& stop;
  bool overview_is_stale = false;
};

}  // namespace

void reindex_paths(SearchEngine& engine, profile::ProfileManager& profiles,
                   const std::set<fs::path>& paths, const std::stop_token& stop) {
  Batch batch{engine, profiles, stop};
  // A file may be named both by itself and through its folder.
  std::set<fs::path> done;
  for (const auto& path : paths) {
    const auto files = files_at(path, engine.root, stop);
    // A stopped walk may return a partial list, and `forget` would take the absent files for
    // deleted. Leaving the loop rather than the function still lets the overview cover what was
    // done.
    if (stop.stop_requested()) break;
    batch.forget(key_of(path, engine.root), files);
    for (const auto& file : files) {
      if (stop.stop_requested()) break;
      const bool is_watched = !tools::files::is_hidden_or_generated(file.path.filename().native());
      // `insert` yields false in `second` for a path seen before: with both `a` and `a/b.md`
      // named, `a/b.md` is updated once.
      if (is_watched && done.insert(file.path).second) batch.update(file);
    }
  }
  if (!batch.overview_is_stale) return;
  if (const auto written = profiles.write_workspace_documents(); !written) {
    LOG.warn("Watcher: workspace_documents.md write failed: {}", written.error());
  }
}

}  // namespace velmar_desktop::search::indexer
