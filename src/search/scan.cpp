/*
 * Compares the modification times stored in the index with the files on disk and does the work for
 * the difference. `run` reads the stamps, walks the workspace, removes outdated rows, embeds
 * changed files, and then profiles and chunks documents. The stamps are a snapshot that later
 * steps consult again, and `present_` must be complete before anything is judged to have vanished.
 * Rows gather in `ready_files_`, `ready_vectors_` and `pending_chunks_` and are written in groups.
 * As a row carries its own stamp, whatever a stopped scan didn't write counts as not current in
 * the next one.
 */
#include "search/scan.h"

#include <algorithm>
#include <unordered_set>

#include "base/log.h"
#include "documents/bridge/parse_document.h"
#include "platform/search_index_status.h"

namespace velmar_desktop::search::indexer {
namespace {

using Status = state::SearchIndexStatus;
using Files = std::vector<const IndexableFile*>;

constexpr base::Logger LOG("velmar_desktop::search::indexer");

/// Leaves the cores to others for a moment after each batch.
constexpr std::chrono::milliseconds PAUSE(50);
// A threshold, tested after rows were added, and no upper limit: with 190 chunks pending, a
// document of 30 more leads to one write of 220.
constexpr std::size_t ROWS_PER_WRITE = 200;
constexpr std::size_t DOCUMENTS_PER_EVENT = 10;

std::vector<std::string> keys_of(const Stamps& stamps) {
  std::vector<std::string> keys;
  for (const auto& [key, stamp] : stamps) keys.push_back(key);
  return keys;
}

class Scan {
 public:
  Scan(platform::AppHandle& app, const std::string& workspace, SearchEngine& engine,
       profile::ProfileManager& profiles, std::stop_token stop)
      : app_(app),
        workspace_(workspace),
        engine_(engine),
        profiles_(profiles),
        stop_(std::move(stop)) {}

  std::uint64_t run() {
    read_stamps();
    const auto files = collect_indexable_files(engine_.root, engine_.root, stop_);
    // An unfinished walk would make files look deleted.
    if (stop_.stop_requested()) return 0;

    Files changed;
    Files documents;
    // `changed` and `documents` hold pointers into `files`, which therefore must not change or go
    // before the end of `run`.
    for (const auto& file : files) {
      present_.insert(file.key);
      const bool is_changed = !is_current(file_stamps_, file);
      if (is_changed) changed.push_back(&file);
      // An unchanged file still belongs here when its profile or chunks are lacking, as after a
      // scan that was stopped between the file rows and the documents.
      if (profile::is_profileable_extension(file.path) && (is_changed || is_unfinished(file))) {
        documents.push_back(&file);
      }
    }
    const auto unchanged = files.size() - changed.size();
    const auto deleted = remove_old_rows(changed);
    remove_vanished_documents();

    if (changed.empty()) {
      LOG.info("Semantic search: index up to date ({} files, 0 changed)", files.size());
    } else {
      LOG.info("Semantic search: indexing {} files ({} unchanged, {} deleted)", changed.size(),
               unchanged, deleted);
      index_files(changed);
      LOG.info("Semantic search: indexed {}/{} files ({} skipped unchanged)", files_written_,
               changed.size(), unchanged);
    }
    if (!documents.empty()) {
      profile_documents(documents);
      chunk_documents(documents);
    }
    // Files that failed to embed or to be written aren't counted: with 100 files, 10 of them
    // changed and 8 of those written, the result is 98.
    return files_written_ + unchanged;
  }

 private:
  void read_stamps() {
    const auto store = engine_.store.lock();
    auto files = store->list_indexed_metadata();
    auto chunks = store->list_indexed_chunk_metadata();
    // Both lists or neither: with one missing, both stamp maps stay empty, so each file counts as
    // changed and the index is rebuilt from the start.
    if (files && chunks) {
      file_stamps_ = std::move(*files);
      chunk_stamps_ = std::move(*chunks);
      return;
    }
    LOG.warn("Semantic search: failed to read index metadata, doing full re-index: {}",
             files ? chunks.error() : files.error());
    if (const auto reset = store->reset(); !reset) LOG.warn("Semantic search: {}", reset.error());
  }

  // Chunk stamps come from chunk rows, so a document that has none counts as unfinished in each
  // scan.
  bool is_unfinished(const IndexableFile& document) {
    return !is_current(chunk_stamps_, document) ||
           !profiles_.is_fresh(document.key, document.modified_at);
  }

  std::vector<std::string> vanished(std::vector<std::string> keys) const {
    std::erase_if(keys, [&](const std::string& key) { return present_.contains(key); });
    return keys;
  }

  /// Yields how many files have vanished.
  std::size_t remove_old_rows(const Files& changed) {
    // `deleted` is taken before the changed files join the list. With 3 vanished files and 5
    // changed ones, 2 of them new, 6 keys are removed and 3 is returned.
    auto keys = vanished(keys_of(file_stamps_));
    const auto deleted = keys.size();
    for (const auto* file : changed) {
      if (file_stamps_.contains(file->key)) keys.push_back(file->key);
    }
    if (const auto removed = engine_.store.lock()->remove_files(keys); !removed) {
      LOG.warn("Semantic search: batch delete failed: {}", removed.error());
    }
    if (deleted > 0) LOG.info("Semantic search: removed {} deleted files from index", deleted);
    return deleted;
  }

  void remove_vanished_documents() {
    const auto chunked = vanished(keys_of(chunk_stamps_));
    const auto profiled = vanished(profiles_.keys_in(""));
    for (const auto& key : profiled) profiles_.remove(key);
    if (!chunked.empty() || !profiled.empty()) write_overview();
    if (const auto removed = engine_.store.lock()->remove_chunks(chunked); !removed) {
      LOG.warn("Semantic search: batch delete failed: {}", removed.error());
    }
  }

  void write_overview() {
    if (const auto written = profiles_.write_workspace_documents(); !written) {
      LOG.warn("[indexer] workspace_documents.md write failed: {}", written.error());
    }
  }

  void index_files(const Files& files) {
    Status{workspace_, Status::Indexing{0, files.size()}}.emit(app_);
    std::size_t processed = 0;
    for (auto next = files.begin(); next != files.end();) {
      std::vector<FileRecord> batch;
      // `next` moves on even when no record can be made, so a file that has gone since the walk is
      // passed over and the batch fills from those after it.
      while (next != files.end() && batch.size() < EMBEDDING_BATCH && !stop_.stop_requested()) {
        auto record = prepare_file_record((*next++)->path, engine_.root);
        if (record) batch.push_back(std::move(*record));
      }
      // Either a stop was requested or the remaining files gave no record. Rows that are already
      // embedded are still written below the loop.
      if (batch.empty()) break;
      processed += batch.size();
      // A failed batch costs only its own files, though they stay in `processed` and show in the
      // next progress event. After a stop, the next round gathers nothing and ends the loop.
      if (!embed_files(std::move(batch))) continue;
      if (ready_files_.size() >= ROWS_PER_WRITE) write_files("");
      Status{workspace_, Status::Indexing{processed, files.size()}}.emit(app_);
      base::sleep_for(PAUSE, stop_);
    }
    if (!ready_files_.empty()) write_files(" (final)");
  }

  bool embed_files(std::vector<FileRecord> batch) {
    std::vector<std::string> texts;
    std::ranges::transform(batch, std::back_inserter(texts), &FileRecord::embed_text);
    auto vectors = engine_.embedder.embed_batch(texts, false, stop_);
    if (stop_.stop_requested()) return false;
    if (!vectors) {
      LOG.warn("Semantic search: embed_batch failed, skipping {} files: {}", batch.size(),
               vectors.error());
      return false;
    }
    // Files and vectors are appended together, and only after success, so vector i keeps belonging
    // to file i, as `flush_batch` requires.
    std::ranges::move(batch, std::back_inserter(ready_files_));
    std::ranges::move(*vectors, std::back_inserter(ready_vectors_));
    return true;
  }

  void write_files(std::string_view occasion) {
    if (const auto written = engine_.store.lock()->flush_batch(ready_files_, ready_vectors_)) {
      files_written_ += ready_files_.size();
    } else {
      LOG.warn("Semantic search: flush_batch failed{}: {}", occasion, written.error());
    }
    // Emptied after a failed write too, so the same rows aren't tried again in this scan;
    // `files_written_` leaves them out.
    ready_files_.clear();
    ready_vectors_.clear();
  }

  void profile_documents(const Files& documents) {
    std::size_t seen = 0;
    std::size_t made = 0;
    for (const auto* file : documents) {
      if (stop_.stop_requested()) return;
      // A document may be in the list for its chunks alone, and then its profile stands.
      if (!profiles_.is_fresh(file->key, file->modified_at)) {
        const auto profiled = profiles_.profile_file(*file, *cache_, stop_);
        if (profiled) ++made;
        if (!profiled) LOG.debug("Profile skip {}: {}", file->key, profiled.error());
      }
      // The second condition reports the end when the total is no multiple of ten: 25 documents
      // give events at 10, 20 and 25.
      if (++seen % DOCUMENTS_PER_EVENT == 0 || seen == documents.size()) {
        Status{workspace_, Status::Optimizing{seen, documents.size()}}.emit(app_);
      }
    }
    if (made > 0) LOG.info("[indexer] Profiled {} documents", made);
    // Also with none made: an earlier scan may have ended between its profiles and the overview.
    write_overview();
  }

  void chunk_documents(const Files& documents) {
    std::size_t chunked = 0;
    for (const auto* file : documents) {
      if (stop_.stop_requested()) return;
      if (!is_current(chunk_stamps_, *file) && queue_chunks(*file)) ++chunked;
      // This is the last use of the parsed document, so the cache needn't hold the whole workspace
      // at once.
      cache_->remove(file->path);
      // Tested between documents, never within one: writing chunks first deletes all rows of their
      // file, so a second part would wipe out the first.
      if (pending_chunks_.size() >= ROWS_PER_WRITE) write_chunks();
    }
    write_chunks();
    if (chunks_tried_ > 0) {
      LOG.info("[indexer] Indexed {} chunks from {} documents", chunks_written_, chunked);
    }
  }

  bool queue_chunks(const IndexableFile& file) {
    const auto document = tools::docproc_bridge::parse_document(file.path, *cache_, stop_);
    if (!document) {
      LOG.debug("Chunk skip {}: {}", file.key, document.error());
      return false;
    }
    // Comes after parsing, so a document that fails to parse keeps its old chunks. Once they are
    // removed, a stop before the next write leaves the document without a chunk stamp, and the
    // next scan takes it up again.
    if (const auto removed = engine_.store.lock()->remove_chunks({&file.key, 1}); !removed) {
      LOG.debug("Remove chunks {}: {}", file.key, removed.error());
    }
    auto records = prepare_chunk_records(**document, file);
    std::ranges::move(records, std::back_inserter(pending_chunks_));
    return true;
  }

  void write_chunks() {
    // Counted apart from `chunks_written_`, so that the summary is also logged when there were
    // chunks but no write succeeded.
    chunks_tried_ += pending_chunks_.size();
    const auto written =
        engine_.index_chunks(pending_chunks_, PAUSE, "[indexer] Chunk embed batch failed", stop_);
    if (written) {
      chunks_written_ += pending_chunks_.size();
    } else if (!stop_.stop_requested()) {
      LOG.warn("[indexer] Chunk flush failed: {}", written.error());
    }
    pending_chunks_.clear();
  }

  platform::AppHandle& app_;
  const std::string& workspace_;
  SearchEngine& engine_;
  profile::ProfileManager& profiles_;
  std::stop_token stop_;
  // Initialised from `workspace_`, so it must stay declared below it.
  std::shared_ptr<tools::doc_cache::DocCache> cache_ = tools::doc_cache::new_doc_cache(workspace_);

  Stamps file_stamps_;
  Stamps chunk_stamps_;
  std::unordered_set<std::string> present_;
  std::vector<FileRecord> ready_files_;
  std::vector<Vector> ready_vectors_;
  std::vector<ChunkRecord> pending_chunks_;
  std::size_t files_written_ = 0;
  std::size_t chunks_tried_ = 0;
  std::size_t chunks_written_ = 0;
};

}  // namespace

std::uint64_t full_scan_shared(platform::AppHandle& app, const std::string& workspace,
                               SearchEngine& engine, profile::ProfileManager& profiles,
                               const std::stop_token& stop) {
  return Scan(app, workspace, engine, profiles, stop).run();
}

}  // namespace velmar_desktop::search::indexer
